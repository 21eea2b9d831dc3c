#include "app/split_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/exit_status.hpp"
#include "app/frame_memory.hpp"
#include "his/frame_reader.hpp"
#include "his/input_stream.hpp"
#include "image/image_writer.hpp"
#include "layout/input_guard.hpp"
#include "layout/split_layout.hpp"
#include "platform/buffer.hpp"
#include "platform/console_text.hpp"
#include "platform/interruption.hpp"
#include "platform/ordered_run.hpp"
#include "platform/output_file.hpp"
#include "platform/standard_streams.hpp"
#include "source/run_policy.hpp"
#include "words/status_text.hpp"

namespace {

// Size of the stdio buffers of the input and of every image. Files of many small frames are read
// and written in few system calls; stdio moves the bulk of a large frame straight between the file
// and the run's buffers, and copies at most this much of it through its own buffer.
constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{64} << 10U;

// 12-bit frames are widened 256 KiB of values at a time: well inside a core's L2 cache, so the
// values are still there when they are written, and four whole stream buffers, which stdio writes
// without copying.
constexpr std::size_t CHUNK_VALUES = 4 * STREAM_BUFFER_SIZE / sizeof(std::uint16_t);

// A frame as its read leaves it: the header and the pixel data in the one encoding in use, sized
// as the first frame's read buffer.
struct ReadFrame {
  HIS_Header header;
  FrameVector<std::uint16_t> data16;
  FrameVector<std::uint8_t> data12;
};

// What one thread keeps for all the frames it reads and writes: a frame for each of a turn's
// batch (frame k in slot k % batch), and the writer's buffers. The buffers must outlive the streams
// that use them.
struct ThreadBuffers {
  std::vector<ReadFrame> frames;
  std::vector<char> image;
  std::vector<std::uint16_t> chunk;

  [[nodiscard]] ReadFrame& frame_of(std::uint64_t frame) {
    return frames[ring_slot(frame, frames.size())];
  }
};

// A frame from its read until it is reported.
struct FrameRecord {
  std::string name;
  // Where the frame starts in the file, for reading it again.
  std::int64_t offset = 0;
  // What its read or its write has to say, in the order of the frames whichever thread wrote it.
  ConsoleLines messages;
  // What its write left: what failed, and whether the image was opened ahead of its turn.
  WriteLog log;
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

// The state reads into the buffers of the frame it is lent, which are empty while lent.
void swap_read_buffers(SplitState& state, ReadFrame& frame) {
  std::swap(state.data16, frame.data16);
  std::swap(state.data12, frame.data12);
}

// The encoding of every frame the run writes: a first frame of a type that is not read fails at its
// read, before any image is written.
Encoding run_encoding(const SplitState& state) {
  return encoding_of(state.first_shape.type).value_or(Encoding::BITS16);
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

// A thread's frames, each with a read buffer of `units` units, and its writer's buffers.
bool allocate_one_thread(SplitState& state, ThreadBuffers& buffers, std::size_t batch,
                         std::int64_t units, const HIS_Header& first) {
  if (!try_resize(buffers.frames, static_cast<std::int64_t>(batch))) {
    return false;
  }
  for (ReadFrame& frame : buffers.frames) {
    if (!size_read_buffer(state, units)) {
      return false;
    }
    swap_read_buffers(state, frame);
    frame.header = first;
  }
  return allocate_writer_buffers(buffers, state.first_shape, run_encoding(state));
}

// Buffers for up to `wanted` threads, each reading `batch` frames a turn, made while memory
// allows. Returns false when not even the first thread's buffers can be had.
bool allocate_thread_buffers(SplitState& state, std::vector<ThreadBuffers>& threads,
                             unsigned wanted, std::size_t batch, std::int64_t units,
                             const HIS_Header& first) {
  if (!try_resize(threads, wanted)) {
    return false;
  }
  for (std::size_t kept = 0; kept < threads.size(); ++kept) {
    if (!allocate_one_thread(state, threads[kept], batch, units, first)) {
      threads.resize(kept);
      break;
    }
  }
  return !threads.empty();
}

// The input as the run reads it: the stream is reopened should a failed read have closed it
// before earlier frames had to be read again.
struct RunInput {
  const char* path;
  std::vector<char> buffer;
};

bool open_run_input(SplitState& state, RunInput& input, FrameStatus& failure) {
  state.in_file = open_input(input.path, failure);
  if (!state.in_file) {
    return false;
  }
  // Before any other operation on the stream (bytes_left seeks), as setvbuf requires.
  (void)std::setvbuf(state.in_file.get(), input.buffer.data(), _IOFBF, input.buffer.size());
  return true;
}

// The next read is of the frame that starts at offset; a stream that cannot be put there is
// dropped, and the read fails.
void reread_from(SplitState& state, RunInput& input, std::int64_t offset, std::uint64_t frame) {
  FrameStatus failure = FrameStatus::WHOLE;
  if ((!state.in_file && !open_run_input(state, input, failure)) ||
      !seek_to(state.in_file.get(), offset)) {
    state.in_file.reset();
  }
  state.frames_read = frame;
}

// The thread reads into the state's buffer: its own is lent to the state for the read.
ItemRead read_frame(SplitState& state, const RunInput& input, ReadFrame& frame,
                    FrameRecord& record) {
  record.messages = {};
  record.log = {};
  if (interrupted()) {
    return ItemRead::STOPPED;
  }
  if (!state.in_file) {
    record.messages.add(stderr, "can not read %s again\n", input.path);
    return ItemRead::FAILED;
  }
  record.offset = stream_position(state.in_file.get());
  swap_read_buffers(state, frame);
  FrameFault fault;
  const int result = read_his_frame(state, frame.header, fault);
  swap_read_buffers(state, frame);
  add_fault_lines(record.messages, fault, input.path);
  return result != 0 ? ItemRead::READ : ItemRead::FAILED;
}

bool write_image(ThreadBuffers& buffers, const ReadFrame& frame, FrameRecord& record,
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

ItemWrite write_frame(ThreadBuffers& buffers, const ReadFrame& frame, FrameRecord& record,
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

}  // namespace

int run_split(const char* path, std::uint32_t partnum, std::uint32_t loopnum,
              const HIS_Header& header, unsigned threads) {
  RunInput input{path, {}};
  SplitState state;
  state.first_shape = frame_shape(header);
  state.read_count = read_units(state.first_shape);
  if (!try_resize(input.buffer, STREAM_BUFFER_SIZE)) {
    report_no_memory(state.first_shape);
    return EXIT_FAILED;
  }
  FrameStatus failure = FrameStatus::WHOLE;
  if (!open_run_input(state, input, failure)) {
    ConsoleLines lines;
    add_fault_lines(lines, {failure}, path);
    lines.print();
    return EXIT_CANNOT_REOPEN;
  }
  if (!images_spare_input(state.in_file.get(), path, partnum, loopnum, state.first_shape)) {
    return EXIT_FAILED;
  }
  const std::int64_t buffer_units = read_buffer_units(state, header);
  const std::int64_t buffer_bytes = split_buffer_bytes(state.first_shape, buffer_units);
  if (buffer_bytes > FRAME_MEMORY_LIMIT) {
    report_beyond_limit(state.first_shape, buffer_bytes);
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
  if (!allocate_thread_buffers(state, buffers, policy.threads, policy.batch, buffer_units,
                               header) ||
      !try_resize(records, static_cast<std::int64_t>(policy.window))) {
    report_no_memory(state.first_shape);
    return EXIT_FAILED;
  }
  const Encoding encoding = run_encoding(state);
  const bool show_progress_at_once = stdout_is_terminal();
  const auto record_of = [&records](std::uint64_t frame) -> FrameRecord& {
    return records[ring_slot(frame, records.size())];
  };
  std::string last_written;
  const OrderedWork work{
      [&](std::uint64_t frame, unsigned thread) {
        return read_frame(state, input, buffers[thread].frame_of(frame), record_of(frame));
      },
      [&](std::uint64_t frame, unsigned thread, WriteTurn turn) {
        const ImagePlace place = image_place(frame, loopnum);
        FrameRecord& record = record_of(frame);
        record.name = make_img_name(place.loop, place.part, partnum);
        ThreadBuffers& own = buffers[thread];
        return write_frame(own, own.frame_of(frame), record, place.loop - 1, encoding, turn);
      },
      [&](std::uint64_t frame, ItemOutcome outcome) {
        report_frame(record_of(frame), outcome, show_progress_at_once, last_written);
      },
      [&](std::uint64_t frame) { remove_image_written_ahead(record_of(frame)); },
      [&](std::uint64_t frame) { reread_from(state, input, record_of(frame).offset, frame); }};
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
