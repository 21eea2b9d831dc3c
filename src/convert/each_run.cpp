#include "convert/each_run.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "convert/output_check.hpp"
#include "convert/progress.hpp"
#include "convert/source_frames.hpp"
#include "layout/split_layout.hpp"
#include "platform/console_text.hpp"
#include "platform/cores.hpp"
#include "platform/interruption.hpp"
#include "platform/ordered_run.hpp"
#include "platform/output_file.hpp"
#include "source/run_policy.hpp"

namespace fs = std::filesystem;

namespace {

// Values of an uncompressed 12-bit frame widened at a time as its file is written: the values of
// a large frame pass through the cache once.
constexpr std::int64_t WIDENED_PIECE_VALUES = std::int64_t{128} * 1024;

struct Slot {
  WalkedFrame frame;
  FrameBuffers buffers;
  bool sized = false;
};

struct EachRun {
  const ConvertJob* job = nullptr;
  const EachLayout* layout = nullptr;
  FrameWalk walk;
  std::size_t batch = 1;
  std::vector<std::vector<Slot>> slots;          // [thread][item % batch]
  std::vector<std::int64_t> offsets;             // [item % size]: where the item's frame starts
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

// A name that is no file (a device, a FIFO) is written into, and only in its turn.
bool written_in_place(const std::string& name) {
  std::error_code error;
  const fs::file_type type = fs::status(path_from_utf8(name), error).type();
  return type != fs::file_type::not_found && type != fs::file_type::regular;
}

bool widened_in_pieces(const ConvertJob& job) {
  return encoding_of(job.shape.type) == Encoding::BITS12 && job.compression == Compression::NONE &&
         !job.crop;
}

// The values a slot holds: a piece of a frame's, or all of them.
std::int64_t values_held(const ConvertJob& job) {
  return widened_in_pieces(job) ? WIDENED_PIECE_VALUES : INT64_MAX;
}

ItemRead read_item(EachRun& run, std::uint64_t item, unsigned thread) {
  if (interrupted() || run.failed) {
    return ItemRead::STOPPED;
  }
  Slot& slot = run.slots[thread][ring_slot(item, run.batch)];
  std::optional<WalkedFrame> frame = walk_to_next_page(run.walk, *run.job);
  const std::int64_t offset = frame ? frame->offset : run.walk.position;
  run.offsets[ring_slot(item, run.offsets.size())] = offset;
  if (!frame || frame->status != FrameStatus::WHOLE ||
      (!slot.sized &&
       !size_frame_buffers(frame_shape(frame->header), slot.buffers, values_held(*run.job))) ||
      !read_frame_body(run.walk, *frame, slot.buffers)) {
    const std::scoped_lock lock(run.mutex);
    run.read_failure = "quorvel-convert: cannot read " + run.job->file + " at offset " +
                       std::to_string(offset) + "\n";
    return ItemRead::FAILED;
  }
  slot.sized = true;
  slot.frame = std::move(*frame);
  return ItemRead::READ;
}

// The frame's page, its 12-bit values widened a piece at a time where it is not compressed.
bool write_frame_page(const EachRun& run, Slot& slot, TiffOutput& tiff) {
  if (widened_in_pieces(*run.job)) {
    return write_page_12bit(tiff, page_tags(slot.frame, std::nullopt),
                            packed_data(slot.frame, slot.buffers), slot.buffers.values);
  }
  return write_page(
      tiff, page_tags(slot.frame, run.job->crop),
      cropped_values(frame_values(slot.frame, slot.buffers), run.job->shape, run.job->crop));
}

// The frame's TIFF, whole, beside its name; why not, otherwise.
std::optional<std::string> write_tif(const EachRun& run, Slot& slot, const std::string& name,
                                     Replacement& replacement) {
  if (std::optional<std::string> why = open_replacement(name, replacement)) {
    return why;
  }
  if (replacement.temporary.empty()) {
    if (std::optional<std::string> why = cannot_seek(replacement.stream.get())) {
      abandon_replacement(replacement);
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
    abandon_replacement(replacement);
    return write_failure_text(error);
  }
  return close_replacement(replacement, 0);
}

ItemWrite write_item(EachRun& run, std::uint64_t item, unsigned thread, WriteTurn turn) {
  const std::string name = tif_name(run, item);
  if (turn == WriteTurn::AHEAD && written_in_place(name)) {
    return ItemWrite::NEEDS_TURN;
  }
  Replacement replacement;
  std::optional<std::string> why =
      write_tif(run, run.slots[thread][ring_slot(item, run.batch)], name, replacement);
  const std::scoped_lock lock(run.mutex);
  // After a failure no later file takes its name.
  if (run.failure) {
    abandon_replacement(replacement);
    return ItemWrite::WRITTEN;
  }
  if (!why && turn == WriteTurn::IN_TURN) {
    why = place_replacement(replacement);
  }
  if (why) {
    run.write_failures[item] = "quorvel-convert: cannot write " + name + ": " + *why + "\n";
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
    if (run.failure) {
      abandon_replacement(waiting->second);
    } else if (const std::optional<std::string> why = place_replacement(waiting->second)) {
      fail(run, "quorvel-convert: cannot write " + tif_name(run, item) + ": " + *why + "\n");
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
  const auto waiting = run.waiting.find(item);
  if (waiting != run.waiting.end()) {
    abandon_replacement(waiting->second);
    run.waiting.erase(waiting);
  }
  run.write_failures.erase(item);
}

void rewind_to(EachRun& run, std::uint64_t item) {
  run.walk.position = run.offsets[ring_slot(item, run.offsets.size())];
  run.walk.frames_whole = frame_of_page(*run.job, item) - 1;
  run.walk.ended = false;
}

// Each thread's slots are sized as they are needed, so the memory of frames sets no bound here.
RunPolicy each_policy(const FrameShape& shape) {
  return run_policy({usable_cores(), pixel_data_bytes(shape), 0});
}

bool is_folder(const std::string& name) {
  std::error_code error;
  return fs::is_directory(path_from_utf8(name), error);
}

}  // namespace

int prepare_loop_folders(const ConvertJob& job, const EachLayout& layout) {
  const std::uint64_t loops = std::min<std::uint64_t>(job.count, layout.loopnum);
  for (std::uint64_t k = 0; k < loops; ++k) {
    const std::uint32_t loop = image_place(frame_of_page(job, k) - 1, layout.loopnum).loop;
    const std::string folder = loop_folder_name(loop);
    if (is_folder(folder)) {
      continue;
    }
    if (!layout.make_folders) {
      print_console(stderr,
                    "quorvel-convert: the folder %s is missing (--make-folders makes the "
                    "missing ones): nothing written\n",
                    folder.c_str());
      return CONVERT_FAILED;
    }
    std::error_code error;
    fs::create_directories(path_from_utf8(folder), error);
    if (error) {
      print_console(stderr, "quorvel-convert: cannot make the folder %s: %s\n", folder.c_str(),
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
  std::optional<FrameWalk> walk = start_walk(job.input);
  if (!walk || !walk_to(*walk, job.first)) {
    print_read_failure(job, 0);
    return CONVERT_FAILED;
  }
  run.walk = *walk;
  const RunPolicy policy = each_policy(job.shape);
  run.batch = policy.batch;
  run.slots.resize(policy.threads);
  for (std::vector<Slot>& slots : run.slots) {
    slots.resize(run.batch);
  }
  run.offsets.resize(2 * policy.window);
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
  work.rewind = [&run](std::uint64_t item) { rewind_to(run, item); };
  const bool all_written = run_ordered(job.count, policy.threads, policy.window, run.batch, work);
  end_progress(run.progress);
  if (run.failure) {
    print_console_text(stderr, *run.failure);
    return CONVERT_FAILED;
  }
  // Without a failure, only an interruption stops the run early.
  if (!all_written) {
    end_as_interrupted();
  }
  return CONVERT_DONE;
}
