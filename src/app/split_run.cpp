#include "app/split_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/exit_status.hpp"
#include "app/frame_memory.hpp"
#include "his/frame_reader.hpp"
#include "image/image_writer.hpp"
#include "layout/input_guard.hpp"
#include "layout/split_layout.hpp"
#include "platform/buffer.hpp"
#include "platform/console_text.hpp"
#include "platform/interruption.hpp"
#include "platform/ordered_run.hpp"
#include "platform/output_file.hpp"
#include "platform/standard_streams.hpp"
#include "source/byte_source.hpp"
#include "source/frame_block.hpp"
#include "source/frame_index.hpp"
#include "source/frame_values.hpp"
#include "source/run_policy.hpp"
#include "words/status_text.hpp"

namespace {

// Size of the stdio buffer of every image: a small image reaches its file in one write, and stdio
// moves the bulk of a large frame straight from the run's buffers to the file, copying at most
// this much of it through its own buffer.
constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{64} << 10U;

// 12-bit frames are widened 256 KiB of values at a time: well inside a core's L2 cache, so the
// values are still there when they are written, and four whole stream buffers, which stdio writes
// without copying.
constexpr std::size_t CHUNK_VALUES = 4 * STREAM_BUFFER_SIZE / sizeof(std::uint16_t);

// A frame as a thread reads it: its header and comment, and its pixel data as the file has them in
// the buffer of the run's encoding, sized for the first frame.
struct FrameSlot {
  HIS_Header header;
  FrameVector<std::uint16_t> data16;
  FrameVector<std::uint8_t> data12;
};

// What one thread keeps for all the frames it reads and writes: a slot for each of a turn's batch
// (frame k in slot k % batch), and the writer's buffers. The buffers must outlive the streams that
// use them.
struct ThreadBuffers {
  std::vector<FrameSlot> slots;
  std::vector<char> image;
  std::vector<std::uint16_t> chunk;

  [[nodiscard]] FrameSlot& slot_of(std::uint64_t frame) {
    return slots[ring_slot(frame, slots.size())];
  }
};

// A frame from its read until it is reported.
struct FrameRecord {
  std::string name;
  // What its read or its write has to say, in the order of the frames whichever thread wrote it.
  ConsoleLines messages;
  // What its write left: what failed, and whether the image was opened ahead of its turn.
  WriteLog log;
};

// The input as the run reads it: frames at the places its index gives, read one after the other
// (by whichever thread has the turn), so that only the reads touch the index and the block read
// ahead.
struct SplitInput {
  const char* path = nullptr;
  SourceFile file;
  FrameIndex index;
  FrameBlock ahead;
  // The first frame's shape, and the units its buffers hold (see units_held).
  FrameShape first_shape{};
  std::int64_t buffer_units = 0;
};

// Split.AFrameTooLargeForMemoryIsReportedAndNothingIsWritten
void report_no_memory(const FrameShape& shape) {
  std::fprintf(stderr, "can not allocate memory for a frame of %d x %d pixels\n", shape.width,
               shape.height);
}

// Split.A32BitBuildRefusesAFrameWhoseBuffersExceedItsLimitBeforeAllocating
void report_beyond_limit(const FrameShape& shape, std::int64_t bytes) {
  std::fprintf(stderr,
               "a frame of %d x %d pixels needs %" PRId64
               " bytes of memory; a 32-bit build holds at most %" PRId64 "\n",
               shape.width, shape.height, bytes, FRAME_MEMORY_LIMIT);
}

// The encoding of every frame the run writes: a first frame of a type that is not read fails at its
// read, before any image is written.
Encoding run_encoding(const FrameShape& first) {
  return encoding_of(first.type).value_or(Encoding::BITS16);
}

// The 12-bit writer's values need not outnumber the frame's: a run of a few small frames, a
// fuzzer's above all, would otherwise spend most of its time clearing them. 16-bit images are
// written from the read buffer and need none.
std::int64_t chunk_values_for(const FrameShape& shape, Encoding encoding) {
  switch (encoding) {
    case Encoding::BITS16:
      return 0;
    case Encoding::BITS12:
      return std::clamp<std::int64_t>((pixel_count(shape) + 1) / 2 * 2, 2,
                                      static_cast<std::int64_t>(CHUNK_VALUES));
  }
  return 0;
}

bool allocate_writer_buffers(ThreadBuffers& buffers, const FrameShape& shape, Encoding encoding) {
  return try_resize(buffers.image, STREAM_BUFFER_SIZE) &&
         try_resize(buffers.chunk, chunk_values_for(shape, encoding));
}

std::span<std::byte> pixel_buffer(FrameSlot& slot, Encoding encoding) {
  switch (encoding) {
    case Encoding::BITS16:
      return std::as_writable_bytes(std::span(slot.data16));
    case Encoding::BITS12:
      return std::as_writable_bytes(std::span(slot.data12));
  }
  return {};
}

// A thread's slots, each with a pixel buffer of `units` units, and its writer's buffers.
bool allocate_one_thread(ThreadBuffers& buffers, std::size_t batch, std::int64_t units,
                         const FrameShape& first) {
  if (!try_resize(buffers.slots, static_cast<std::int64_t>(batch))) {
    return false;
  }
  for (FrameSlot& slot : buffers.slots) {
    if (!size_pixel_buffer(slot.data16, slot.data12, first, units)) {
      return false;
    }
  }
  return allocate_writer_buffers(buffers, first, run_encoding(first));
}

// Buffers for up to `wanted` threads, each reading `batch` frames a turn, made while memory
// allows. Returns false when not even the first thread's buffers can be had.
bool allocate_thread_buffers(std::vector<ThreadBuffers>& threads, unsigned wanted,
                             std::size_t batch, std::int64_t units, const FrameShape& first) {
  if (!try_resize(threads, wanted)) {
    return false;
  }
  for (std::size_t kept = 0; kept < threads.size(); ++kept) {
    if (!allocate_one_thread(threads[kept], batch, units, first)) {
      threads.resize(kept);
      break;
    }
  }
  return !threads.empty();
}

// Takes a small frame from the block read ahead, which is read anew from the frame on when it does
// not hold it: frames whose pixel data are a batch's together cost one read, as they cost one
// turn. nullopt for a frame of which a block holds fewer than two, or when the block cannot be
// read.
std::optional<SourceStatus> take_from_block(SplitInput& input, std::uint64_t frame,
                                            HIS_Header& header, std::span<std::byte> pixels) {
  const FrameRun& run = *frame_run(input.index, frame);
  if (BATCH_BYTES / run.stride < 2) {
    return std::nullopt;
  }
  if (!block_holds(input.ahead, frame)) {
    const std::uint64_t end = block_end(input.index, frame, run.first + run.count, BATCH_BYTES);
    if (read_frame_block(input.file.bytes, input.index, frame, end, input.ahead) !=
        SourceStatus::OK) {
      return std::nullopt;
    }
  }
  return take_block_frame(input.index, input.ahead, frame, header, pixels);
}

// Reads the header, comment and pixel data of a frame of the index.
SourceStatus read_whole_frame(SplitInput& input, std::uint64_t frame, HIS_Header& header,
                              std::span<std::byte> pixels) {
  if (const std::optional<SourceStatus> taken = take_from_block(input, frame, header, pixels)) {
    return *taken;
  }
  const SourceStatus status = read_frame_header(input.file.bytes, input.index, frame, header);
  if (status != SourceStatus::OK) {
    return status;
  }
  return read_frame_pixel_data(input.file.bytes, input.index, frame, pixels);
}

// Reads a frame of the index into slot: its fault, WHOLE when it was read, or nullopt when the file
// no longer holds it as the index has it. A frame larger than the buffer, sized while the file was
// shorter than one frame, is cut where it fills the buffer, as the one-pass reader's read of it.
std::optional<FrameFault> read_indexed(SplitInput& input, std::uint64_t frame, FrameSlot& slot) {
  const std::span<std::byte> buffer = pixel_buffer(slot, run_encoding(input.first_shape));
  const auto pixel_bytes = static_cast<std::size_t>(pixel_data_bytes(*input.index.shape));
  const bool fits = pixel_bytes <= buffer.size();
  const SourceStatus status =
      fits ? read_whole_frame(input, frame, slot.header, buffer.first(pixel_bytes))
           : read_frame_header(input.file.bytes, input.index, frame, slot.header);
  if (status == SourceStatus::NO_MEMORY) {
    return FrameFault{FrameStatus::NO_MEMORY, frame + 1};
  }
  if (status != SourceStatus::OK) {
    return std::nullopt;
  }
  // The reader holds every frame to the probed first header, which a file replaced since may not
  // share.
  const HeaderCheck check = check_frame_header(slot.header, input.first_shape);
  if (check.status != FrameStatus::WHOLE) {
    return FrameFault{check.status, frame + 1, check.field};
  }
  if (!fits) {
    return FrameFault{FrameStatus::CUT_PIXELS, frame + 1, {}, input.buffer_units};
  }
  return FrameFault{FrameStatus::WHOLE, frame + 1};
}

// Walks the headers again from frame on, over the file as it is now: it grew, or it lost or changed
// bytes the index placed. False when the walk finds no memory.
bool index_again(SplitInput& input, std::uint64_t frame) {
  if (const std::optional<ByteSource> now = stream_source(input.file.stream.get())) {
    input.file.bytes.size = now->size;
  }
  input.ahead.count = 0;
  return index_again_from(input.file.bytes, IndexWalk::PLAIN, frame, input.index) ==
         SourceStatus::OK;
}

// Reads frame into slot and says what the one-pass reader, reading the file from its start, would
// have met there: the index places the frames, and the damage that ends its walk is the reader's
// fault at that frame. A frame the index does not hold whole, or no longer finds as indexed, is
// looked at again where the file stands now, so that a file still being written is read on and one
// cut or changed under the run is reported where the cut or change now falls. A frame whose header
// is whole there but whose bytes still cannot be read fails with no units read.
FrameFault read_into(SplitInput& input, std::uint64_t frame, FrameSlot& slot) {
  if (frame < input.index.frames) {
    if (const std::optional<FrameFault> fault = read_indexed(input, frame, slot)) {
      return *fault;
    }
  }
  const FrameFault unreadable{FrameStatus::READ_ERROR, frame + 1};
  if (!index_again(input, frame)) {
    return unreadable;
  }
  if (frame < input.index.frames) {
    return read_indexed(input, frame, slot).value_or(unreadable);
  }
  return reader_fault_at(input.index.end, frame + 1);
}

ItemRead read_frame(SplitInput& input, std::uint64_t frame, FrameSlot& slot, FrameRecord& record) {
  record.messages = {};
  record.log = {};
  if (interrupted()) {
    return ItemRead::STOPPED;
  }
  const FrameFault fault = read_into(input, frame, slot);
  add_fault_lines(record.messages, fault, input.path);
  return fault.status == FrameStatus::WHOLE ? ItemRead::READ : ItemRead::FAILED;
}

bool write_image(ThreadBuffers& buffers, const FrameSlot& frame, FrameRecord& record,
                 Encoding encoding, ImageOpen open) {
  switch (encoding) {
    case Encoding::BITS16:
      return write_img_file(record.name, frame.header, frame.data16, buffers.image, record.log,
                            open);
    case Encoding::BITS12:
      return write_img_file_12bit(record.name, frame.header, frame.data12, buffers.image,
                                  buffers.chunk, record.log, open);
  }
  return false;
}

ItemWrite write_frame(ThreadBuffers& buffers, const FrameSlot& frame, FrameRecord& record,
                      std::uint32_t loop_index, Encoding encoding, WriteTurn turn) {
  record.messages = {};
  record.log = {};
  const ImageOpen open = turn == WriteTurn::AHEAD ? ImageOpen::AHEAD : ImageOpen::IN_TURN;
  if (write_image(buffers, frame, record, encoding, open)) {
    return ItemWrite::WRITTEN;
  }
  add_image_fault_lines(record.messages, record.log, record.name, loop_index);
  return record.log.needs_turn ? ItemWrite::NEEDS_TURN : ItemWrite::FAILED;
}

// The reader of standard output may have gone: the run stops then as SIGPIPE would stop it.
void show_progress(const std::string& name, bool at_once) {
  if (std::printf("%s\r", name.c_str()) < 0 || (at_once && std::fflush(stdout) != 0)) {
    if (errno == EPIPE) {
      note_closed_pipe();
    }
  }
}

void report_frame(FrameRecord& record, ItemOutcome outcome, bool show_progress_at_once,
                  std::string& last_written) {
  record.messages.print();
  switch (outcome) {
    case ItemOutcome::WRITTEN:
      last_written = record.name;
      show_progress(record.name, show_progress_at_once);
      break;
    case ItemOutcome::READ_FAILED:
      // The frame reader's result, 0 on every failure
      // (Split.ADamagedLaterFrameIsRejectedBeforeAnythingIsWrittenForIt).
      std::printf("something wrong -- return value is %d", 0);
      break;
    case ItemOutcome::WRITE_FAILED:
    case ItemOutcome::LEFT_UNWRITTEN:
      break;
  }
}

// An image written ahead of its turn, of a frame after a failed one or to be written again: the
// run that wrote one image after the other would not have touched it yet, so no part of it may
// remain. Only the file that the write opened is removed, never what may have taken its name.
void remove_image_written_ahead(const FrameRecord& record) {
  if (record.log.opened_ahead) {
    remove_plain_file(record.name, record.log.identity);
  }
}

// What the user is told after an interruption, once the names of the images completed are shown
// (Split.AnInterruptionLeavesNoHalfWrittenImage).
void report_interruption(const std::string& last_written) {
  if (last_written.empty()) {
    std::fprintf(stderr, "interrupted: no image is complete\n");
  } else {
    print_console(stderr, "interrupted: the images up to %s are complete\n", last_written.c_str());
  }
}

// Looks, before any image is written, for an image name that is the input file itself (through a
// link, a hard link or another path): writing it would destroy the frames still to be read. Only
// the frames the file can hold get images, so a count that wrapped looks at no more folders than
// that. Returns false after saying which name it is.
bool images_spare_input(std::FILE* input, const char* path, std::uint32_t partnum,
                        std::uint32_t loopnum, const FrameShape& shape) {
  const std::optional<FileIdentity> identity = identity_of_stream(input);
  const std::optional<std::int64_t> size = bytes_left(input);
  if (!identity || !size || loopnum == 0) {
    return true;
  }
  const auto most_frames = static_cast<std::uint64_t>(
      *size / (static_cast<std::int64_t>(HIS_HEADER_SIZE) + pixel_data_bytes(shape)));
  const RunNames names{.partnum = partnum,
                       .loopnum = loopnum,
                       .first = 0,
                       .count = std::min(std::uint64_t{partnum} * loopnum, most_frames),
                       .extension = "img"};
  const std::optional<std::string> name = name_written_over(names, *identity);
  if (name) {
    // OutputGuard.QuorvelRefusesAnImageNameThatIsItsInputBeforeWritingAnyImage
    print_console(stderr, "%s is the input file %s: nothing written\n", name->c_str(), path);
  }
  return !name;
}

// Opens the input for the run; false after saying why it cannot be read.
bool open_split_input(SplitInput& input) {
  const SourceStatus opened = open_source_file(input.path, input.file);
  if (opened == SourceStatus::OK) {
    return true;
  }
  ConsoleLines lines;
  add_fault_lines(
      lines,
      {opened == SourceStatus::NOT_A_FILE ? FrameStatus::NOT_A_FILE : FrameStatus::CANNOT_OPEN},
      input.path);
  lines.print();
  return false;
}

}  // namespace

int run_split(const char* path, std::uint32_t partnum, std::uint32_t loopnum,
              const HIS_Header& header, unsigned threads) {
  SplitInput input;
  input.path = path;
  input.first_shape = frame_shape(header);
  if (!open_split_input(input)) {
    return EXIT_CANNOT_REOPEN;
  }
  if (!images_spare_input(input.file.stream.get(), path, partnum, loopnum, input.first_shape)) {
    return EXIT_FAILED;
  }
  input.buffer_units = units_held(header, input.file.bytes.size);
  const std::int64_t buffer_bytes = split_buffer_bytes(input.first_shape, input.buffer_units);
  if (buffer_bytes > FRAME_MEMORY_LIMIT) {
    report_beyond_limit(input.first_shape, buffer_bytes);
    return EXIT_FAILED;
  }
  // Without loops every part is empty: the count is 0 whatever partnum says.
  const std::uint64_t frames = std::uint64_t{partnum} * loopnum;
  // A thread beyond the frame count would only hold a frame's buffers.
  const auto useful_threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, frames));
  // Each thread holds its batch's frame buffers.
  const RunPolicy policy = run_policy({useful_threads, buffer_bytes, buffer_bytes});
  std::vector<ThreadBuffers> buffers;
  std::vector<FrameRecord> records;
  if (!allocate_thread_buffers(buffers, policy.threads, policy.batch, input.buffer_units,
                               input.first_shape) ||
      !try_resize(records, static_cast<std::int64_t>(policy.window)) ||
      !try_resize(input.ahead.bytes, BATCH_BYTES) ||
      index_frames(input.file.bytes, IndexWalk::GUESSING, input.index) != SourceStatus::OK) {
    report_no_memory(input.first_shape);
    return EXIT_FAILED;
  }
  const Encoding encoding = run_encoding(input.first_shape);
  const bool show_progress_at_once = stdout_is_terminal();
  const auto record_of = [&records](std::uint64_t frame) -> FrameRecord& {
    return records[ring_slot(frame, records.size())];
  };
  std::string last_written;
  const OrderedWork work{
      [&](std::uint64_t frame, unsigned thread) {
        return read_frame(input, frame, buffers[thread].slot_of(frame), record_of(frame));
      },
      [&](std::uint64_t frame, unsigned thread, WriteTurn turn) {
        const ImagePlace place = image_place(frame, loopnum);
        FrameRecord& record = record_of(frame);
        record.name = make_img_name(place.loop, place.part, partnum);
        ThreadBuffers& own = buffers[thread];
        return write_frame(own, own.slot_of(frame), record, place.loop - 1, encoding, turn);
      },
      [&](std::uint64_t frame, ItemOutcome outcome) {
        report_frame(record_of(frame), outcome, show_progress_at_once, last_written);
      },
      [&](std::uint64_t frame) { remove_image_written_ahead(record_of(frame)); },
      // Frames read again are read from the file as it is then, as a one-pass reader that reads
      // each frame once would meet them.
      [&input](std::uint64_t /*frame*/) { input.ahead.count = 0; }};
  catch_interruptions();
  const bool all_written =
      run_ordered(frames, static_cast<unsigned>(buffers.size()), policy.window, policy.batch, work);
  if (interruption_arrived()) {
    report_interruption(last_written);
    return EXIT_INTERRUPTED;
  }
  if (!all_written) {
    return EXIT_FAILED;
  }
  // Split.TwelveBitFramesGoToTheirLoopsAndParts, with the names before it.
  std::printf("\ndone.\n");
  return EXIT_DONE;
}
