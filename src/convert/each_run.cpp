#include "convert/each_run.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "companion/program_message.hpp"
#include "convert/output_check.hpp"
#include "convert/progress.hpp"
#include "convert/source_frames.hpp"
#include "layout/split_layout.hpp"
#include "platform/console_text.hpp"
#include "platform/cores.hpp"
#include "platform/interruption.hpp"
#include "platform/ordered_run.hpp"
#include "platform/output_file.hpp"
#include "source/byte_source.hpp"
#include "source/frame_block.hpp"
#include "source/frame_index.hpp"
#include "source/frame_values.hpp"
#include "source/run_policy.hpp"

namespace fs = std::filesystem;

namespace {

// Values of an uncompressed 12-bit frame widened at a time as its file is written: the values of
// a large frame pass through the cache once.
constexpr std::int64_t WIDENED_PIECE_VALUES = std::int64_t{128} * 1024;

// A frame read and not yet written: its header and comment, as a walk gives a whole frame, and
// its pixel data.
struct EachSlot {
  WalkedFrame frame;
  FrameBuffers buffers;
  bool sized = false;
};

// What a thread keeps: the small frames read in one go, and a slot for each frame of its turn.
struct EachThread {
  FrameBlock block;
  std::vector<EachSlot> slots;  // [item % batch]
};

struct EachRun {
  const ConvertJob* job = nullptr;
  const EachLayout* layout = nullptr;
  const ByteSource* source = nullptr;
  const FrameIndex* index = nullptr;
  std::size_t batch = 1;
  std::uint64_t block_pages = 1;  // the pages a thread reads in one go, at most
  std::vector<EachThread> threads;
  std::mutex mutex;                              // guards what follows
  std::map<std::uint64_t, Replacement> waiting;  // whole files written ahead, not yet named
  std::map<std::uint64_t, std::string> write_failures;
  std::string read_failure;
  // The first failure's line, set in frame order; `failed` tells the reading thread without the
  // lock.
  std::optional<std::string> failure;
  std::atomic<bool> failed{false};
  Progress progress;
  std::uint64_t named = 0;
};

std::string tif_name(const EachRun& run, std::uint64_t item) {
  const ImagePlace place = image_place(frame_of_page(*run.job, item) - 1, run.layout->loopnum);
  return make_tif_name(place.loop, place.part, run.layout->partnum);
}

bool widened_in_pieces(const ConvertJob& job) {
  return encoding_of(job.shape.type) == Encoding::BITS12 && job.compression == Compression::NONE &&
         !job.crop;
}

// The values a slot holds: a piece of a frame's, or all of them.
std::int64_t values_held(const ConvertJob& job) {
  return widened_in_pieces(job) ? WIDENED_PIECE_VALUES : INT64_MAX;
}

// Where a walk of the file as it is now ends before reaching `frame` (from 0): at the frame that
// ended it, or past the last whole frame.
std::int64_t walk_end_offset(const FrameIndex& index) {
  if (index.end) {
    return index.end->offset;
  }
  if (index.runs.empty()) {
    return 0;
  }
  const FrameRun& last = index.runs.back();
  return last.offset + static_cast<std::int64_t>(last.count) * last.stride;
}

// Reads the item's frame into the slot, out of the thread's block: one read brings the frames of
// the next pages of the turn, as far as they lie in one run of small frames.
SourceStatus read_page(EachRun& run, std::uint64_t item, EachThread& thread, EachSlot& slot) {
  if (!slot.sized && !size_frame_buffers(*run.index->shape, slot.buffers, values_held(*run.job))) {
    return SourceStatus::NO_MEMORY;
  }
  slot.sized = true;
  const std::uint64_t frame = frame_of_page(*run.job, item) - 1;
  if (frame >= run.index->frames) {
    return SourceStatus::NO_SUCH_FRAME;
  }
  const std::span<std::byte> data =
      std::as_writable_bytes(std::span(slot.buffers.data))
          .first(static_cast<std::size_t>(pixel_data_bytes(*run.index->shape)));
  slot.frame.number = frame + 1;
  slot.frame.offset = frame_place(*run.index, frame)->header_offset;
  slot.frame.encoding = run.index->encoding;
  if (block_holds(thread.block, frame)) {
    return take_block_frame(*run.index, thread.block, frame, slot.frame.header, data);
  }
  const std::uint64_t last_page = std::min(item + run.block_pages, run.job->count) - 1;
  const std::uint64_t end =
      block_end(*run.index, frame, frame_of_page(*run.job, last_page), BATCH_BYTES);
  // A frame alone goes straight into its slot, not through a block of its size.
  if (end == frame + 1) {
    const SourceStatus status =
        read_frame_header(*run.source, *run.index, frame, slot.frame.header);
    return status == SourceStatus::OK ? read_frame_pixel_data(*run.source, *run.index, frame, data)
                                      : status;
  }
  const SourceStatus status = read_frame_block(*run.source, *run.index, frame, end, thread.block);
  return status == SourceStatus::OK
             ? take_block_frame(*run.index, thread.block, frame, slot.frame.header, data)
             : status;
}

// The line that says why the item's frame could not be had.
std::string read_failure_line(const EachRun& run, std::uint64_t item, SourceStatus status) {
  if (status == SourceStatus::NO_MEMORY) {
    return no_memory_text(*run.job);
  }
  const std::optional<FramePlace> place =
      frame_place(*run.index, frame_of_page(*run.job, item) - 1);
  return read_failure_text(*run.job, place ? place->header_offset : walk_end_offset(*run.index));
}

ItemRead read_item(EachRun& run, std::uint64_t item, unsigned thread) {
  if (interrupted() || run.failed) {
    return ItemRead::STOPPED;
  }
  EachThread& own = run.threads[thread];
  const SourceStatus status = read_page(run, item, own, own.slots[ring_slot(item, run.batch)]);
  if (status != SourceStatus::OK) {
    const std::scoped_lock lock(run.mutex);
    run.read_failure = read_failure_line(run, item, status);
    return ItemRead::FAILED;
  }
  return ItemRead::READ;
}

// The frame's page, its 12-bit values widened a piece at a time where it is not compressed.
bool write_frame_page(const EachRun& run, EachSlot& slot, TiffOutput& tiff) {
  if (widened_in_pieces(*run.job)) {
    return write_page_12bit(tiff, page_tags(slot.frame, std::nullopt),
                            packed_data(slot.frame, slot.buffers), slot.buffers.values);
  }
  return write_page(
      tiff, page_tags(slot.frame, run.job->crop),
      cropped_values(frame_values(slot.frame, slot.buffers), run.job->shape, run.job->crop));
}

// The frame's TIFF, whole, into the replacement opened for it; why not, otherwise.
std::optional<std::string> write_tif(const EachRun& run, EachSlot& slot, Replacement& replacement) {
  if (replacement.temporary.empty()) {
    if (std::optional<std::string> why = cannot_seek(replacement.stream.get())) {
      return why;
    }
  }
  TiffOutput tiff;
  const bool written =
      open_tiff(replacement.stream.get(), TiffFormat::CLASSIC, run.job->compression, tiff) &&
      write_frame_page(run, slot, tiff);
  int error = 0;
  if (tiff.handle) {
    error = close_tiff(tiff);
  }
  if (!written && error == 0) {
    error = EIO;
  }
  if (error != 0) {
    return write_failure_text(error);
  }
  return close_replacement(replacement, 0);
}

ItemWrite write_item(EachRun& run, std::uint64_t item, unsigned thread, WriteTurn turn) {
  const std::string name = tif_name(run, item);
  Replacement replacement;
  // A name that is no file (a device, a FIFO) is written into, and only in its turn.
  std::optional<std::string> why = turn == WriteTurn::AHEAD
                                       ? open_replacement_ahead(name, replacement)
                                       : open_replacement(name, replacement);
  if (!why && !replacement.stream) {
    return ItemWrite::NEEDS_TURN;
  }
  if (!why) {
    why = write_tif(run, run.threads[thread].slots[ring_slot(item, run.batch)], replacement);
  }
  const std::scoped_lock lock(run.mutex);
  // After a failure no later file takes its name: the replacement goes.
  if (run.failure) {
    return ItemWrite::WRITTEN;
  }
  if (!why && turn == WriteTurn::IN_TURN) {
    why = place_replacement(replacement);
  }
  if (why) {
    run.write_failures[item] =
        program_message(CONVERT_PROGRAM, "cannot write %s: %s\n", name.c_str(), why->c_str());
    return ItemWrite::FAILED;
  }
  if (!replacement.temporary.empty()) {
    run.waiting.emplace(item, std::move(replacement));
  }
  return ItemWrite::WRITTEN;
}

// The first failure in frame order ends the run: no frame is read after it.
void fail(EachRun& run, const std::string& line) {
  if (!run.failure) {
    run.failure = line;
    run.failed = true;
  }
}

void report_item(EachRun& run, std::uint64_t item, ItemOutcome outcome) {
  const std::scoped_lock lock(run.mutex);
  const auto waiting = run.waiting.find(item);
  if (outcome == ItemOutcome::WRITE_FAILED) {
    fail(run, run.write_failures[item]);
  } else if (outcome == ItemOutcome::READ_FAILED) {
    fail(run, run.read_failure);
  }
  if (waiting != run.waiting.end()) {
    // After a failure the file goes with its replacement.
    if (!run.failure) {
      if (const std::optional<std::string> why = place_replacement(waiting->second)) {
        fail(run, program_message(CONVERT_PROGRAM, "cannot write %s: %s\n",
                                  tif_name(run, item).c_str(), why->c_str()));
      }
    }
    run.waiting.erase(waiting);
  }
  if (outcome == ItemOutcome::WRITTEN && !run.failure) {
    ++run.named;
    show_progress(run.progress, run.named);
  }
}

void undo_item(EachRun& run, std::uint64_t item) {
  const std::scoped_lock lock(run.mutex);
  run.waiting.erase(item);
  run.write_failures.erase(item);
}

// What each thread holds for a frame: its pixel data and the values widened from them.
RunPolicy each_policy(const ConvertJob& job) {
  const std::int64_t data = pixel_data_bytes(job.shape);
  const std::int64_t values = encoding_of(job.shape.type) == Encoding::BITS12
                                  ? 2 * std::min(pixel_count(job.shape), values_held(job))
                                  : 0;
  return run_policy({usable_cores(), data, data + values});
}

// The image_count of the file's first header, where the walk read it.
std::optional<std::uint32_t> first_image_count(const IndexedInput& indexed) {
  if (indexed.index.frames == 0) {
    const std::optional<WalkedFrame>& end = indexed.index.end;
    return end && end->number == 1 && end->header_read ? std::optional(image_count(end->header))
                                                       : std::nullopt;
  }
  HIS_Header first;
  if (!read_source(indexed.bytes, 0, std::as_writable_bytes(std::span(first.bytes)))) {
    return std::nullopt;
  }
  return image_count(first);
}

bool is_folder(const std::string& name) {
  std::error_code error;
  return fs::is_directory(path_from_utf8(name), error);
}

}  // namespace

std::optional<SourceSurvey> survey_indexed(const ConvertJob& job, IndexedInput& indexed) {
  std::optional<ByteSource> bytes = stream_source(job.input);
  if (!bytes) {
    print_read_failure(job, 0);
    return std::nullopt;
  }
  // swapped, not copied: on Windows the source holds a handle of its own
  std::swap(indexed.bytes, *bytes);
  if (index_frames(indexed.bytes, IndexWalk::GUESSING, indexed.index) != SourceStatus::OK) {
    print_program_message(CONVERT_PROGRAM, "not enough memory to index the frames of %s\n",
                          job.file.c_str());
    return std::nullopt;
  }
  const FrameIndex& index = indexed.index;
  SourceSurvey survey;
  survey.frames_whole = index.frames;
  survey.damage = index.end;
  survey.first_shape = index.shape;
  for (const FrameRun& frames : index.runs) {
    survey.comment_bytes +=
        frames.count * static_cast<std::uint64_t>(frame_place(index, frames.first)->comment_length);
  }
  survey.image_count = first_image_count(indexed);
  return survey;
}

int prepare_loop_folders(const ConvertJob& job, const EachLayout& layout) {
  const std::uint64_t loops = std::min<std::uint64_t>(job.count, layout.loopnum);
  for (std::uint64_t k = 0; k < loops; ++k) {
    const std::uint32_t loop = image_place(frame_of_page(job, k) - 1, layout.loopnum).loop;
    const std::string folder = loop_folder_name(loop);
    if (is_folder(folder)) {
      continue;
    }
    if (!layout.make_folders) {
      print_program_message(CONVERT_PROGRAM,
                            "the folder %s is missing (--make-folders makes the "
                            "missing ones): nothing written\n",
                            folder.c_str());
      return CONVERT_FAILED;
    }
    std::error_code error;
    fs::create_directories(path_from_utf8(folder), error);
    if (error) {
      print_program_message(CONVERT_PROGRAM, "cannot make the folder %s: %s\n", folder.c_str(),
                            error.message().c_str());
      return CONVERT_FAILED;
    }
  }
  return CONVERT_DONE;
}

int write_each(const ConvertJob& job, const EachLayout& layout) {
  EachRun run;
  run.job = &job;
  run.layout = &layout;
  run.source = &job.indexed->bytes;
  run.index = &job.indexed->index;
  const RunPolicy policy = each_policy(job);
  run.batch = policy.batch;
  run.block_pages = policy.threads > 1 ? policy.batch : policy.block_frames;
  run.threads.resize(policy.threads);
  for (EachThread& thread : run.threads) {
    thread.slots.resize(run.batch);
  }
  run.progress = start_progress(job.count);
  OrderedWork work;
  work.read = [&run](std::uint64_t item, unsigned thread) { return read_item(run, item, thread); };
  work.write = [&run](std::uint64_t item, unsigned thread, WriteTurn turn) {
    return write_item(run, item, thread, turn);
  };
  work.report = [&run](std::uint64_t item, ItemOutcome outcome) {
    report_item(run, item, outcome);
  };
  work.undo = [&run](std::uint64_t item) { undo_item(run, item); };
  // Every frame is read at its place: reading again needs no going back.
  work.rewind = [](std::uint64_t /*item*/) {};
  const bool all_written = run_ordered(job.count, policy.threads, policy.window, run.batch, work);
  end_progress(run.progress);
  if (run.failure) {
    print_console_text(stderr, *run.failure);
    return CONVERT_FAILED;
  }
  // Without a failure, only an interruption stops the run early.
  return all_written ? CONVERT_DONE : CONVERT_INTERRUPTED;
}
