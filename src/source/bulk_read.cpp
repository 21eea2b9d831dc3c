#include "source/bulk_read.hpp"

#include <algorithm>
#include <vector>

#include "platform/buffer.hpp"
#include "platform/ordered_run.hpp"
#include "source/run_policy.hpp"

namespace {

// What a thread keeps: the bytes a block of frames, or a piece of a large one, is read into.
struct BulkThread {
  ValueScratch scratch;
};

// What one group of frames left: its first failure, if any.
struct GroupRecord {
  BulkResult failure;
};

struct BulkRun {
  const ByteSource& source;
  const FrameIndex& index;
  std::span<const std::uint64_t> frames;
  RowRange rows;
  std::span<std::uint16_t> values;
  std::size_t frame_values = 0;  // values of one frame's rows
  std::size_t group_frames = 1;
  std::vector<BulkThread> threads;
  std::vector<GroupRecord> records;  // one per group of the window, group % window
};

std::span<std::uint16_t> values_of(const BulkRun& run, std::size_t position) {
  return run.values.subspan(position * run.frame_values, run.frame_values);
}

// Whether frames [begin, end) of the list follow each other in one run of the index.
bool one_block(const BulkRun& run, std::size_t begin, std::size_t end) {
  const std::uint64_t first = run.frames[begin];
  const FrameRun* frame_run_of = frame_run(run.index, first);
  for (std::size_t position = begin; position < end; ++position) {
    if (run.frames[position] != first + (position - begin)) {
      return false;
    }
  }
  return frame_run_of->first + frame_run_of->count >= first + (end - begin);
}

// Reads the rows of frames [begin, end) of the list, consecutive frames of one run, with one read
// into scratch, and widens each from there; false when the block is larger than a batch, or
// cannot be had or read.
bool read_block(BulkRun& run, std::size_t begin, std::size_t end, ValueScratch& scratch) {
  const FrameRun& frames_run = *frame_run(run.index, run.frames[begin]);
  const FramePlace place = *frame_place(run.index, run.frames[begin]);
  const FrameShape shape = *run.index.shape;
  const std::int64_t first_pixel = run.rows.first * shape.width;
  const std::int64_t row_bytes = pixel_span_bytes(run.index.encoding, first_pixel,
                                                  run.rows.count * shape.width, pixel_count(shape));
  const std::int64_t start = place.pixel_offset + pixel_span_start(run.index.encoding, first_pixel);
  const std::int64_t bytes =
      static_cast<std::int64_t>(end - begin - 1) * frames_run.stride + row_bytes;
  // The group was sized by the list's first frame: frames of a larger run are read one by one.
  if (bytes > BATCH_BYTES || (static_cast<std::int64_t>(scratch.bytes.size()) < bytes &&
                              !try_resize(scratch.bytes, bytes))) {
    return false;
  }
  const std::span<std::uint8_t> block =
      std::span(scratch.bytes).first(static_cast<std::size_t>(bytes));
  if (!read_source(run.source, start, std::as_writable_bytes(block))) {
    return false;
  }
  for (std::size_t position = begin; position < end; ++position) {
    const auto at =
        static_cast<std::size_t>(position - begin) * static_cast<std::size_t>(frames_run.stride);
    widen_pixels(run.index.encoding, block.subspan(at, static_cast<std::size_t>(row_bytes)),
                 first_pixel, values_of(run, position));
  }
  return true;
}

// Reads the frames of a group, a block at once when they follow each other in a run, else (or
// when the block cannot be had) one by one, so that a failure is told at its own frame; the first
// failure goes into record.
bool read_group(BulkRun& run, std::uint64_t group, BulkThread& thread, GroupRecord& record) {
  const std::size_t begin = static_cast<std::size_t>(group) * run.group_frames;
  const std::size_t end = std::min(run.frames.size(), begin + run.group_frames);
  if (end - begin > 1 && one_block(run, begin, end) &&
      read_block(run, begin, end, thread.scratch)) {
    return true;
  }
  for (std::size_t position = begin; position < end; ++position) {
    const SourceStatus status =
        read_frame_values(run.source, run.index, run.frames[position], run.rows,
                          values_of(run, position), thread.scratch);
    if (status != SourceStatus::OK) {
      record.failure = {status, position, run.frames[position]};
      return false;
    }
  }
  return true;
}

// The checks made before anything is read: rows within the frame, values of the list's size, and
// frames the index holds.
BulkResult check_request(const FrameIndex& index, std::span<const std::uint64_t> frames,
                         RowRange rows, std::size_t values) {
  const std::optional<std::int64_t> per_frame = row_values(index, rows);
  if (!per_frame) {
    return {SourceStatus::BAD_ROWS, 0, frames.empty() ? 0 : frames.front()};
  }
  const auto each = static_cast<std::uint64_t>(*per_frame);
  const bool sized =
      each == 0 ? values == 0 : frames.size() <= values / each && frames.size() * each == values;
  if (!sized) {
    return {SourceStatus::BUFFER_SIZE, 0, frames.empty() ? 0 : frames.front()};
  }
  const auto missing = std::find_if(frames.begin(), frames.end(), [&index](std::uint64_t frame) {
    return frame >= index.frames;
  });
  if (missing != frames.end()) {
    return {SourceStatus::NO_SUCH_FRAME, static_cast<std::uint64_t>(missing - frames.begin()),
            *missing};
  }
  return {};
}

}  // namespace

BulkResult read_frames_values(const ByteSource& source, const FrameIndex& index,
                              std::span<const std::uint64_t> frames, RowRange rows,
                              std::span<std::uint16_t> values, unsigned threads) {
  const BulkResult checked = check_request(index, frames, rows, values.size());
  if (checked.status != SourceStatus::OK || frames.empty()) {
    return checked;
  }
  const FramePlace place = *frame_place(index, frames.front());
  const std::int64_t frame_bytes =
      static_cast<std::int64_t>(HIS_HEADER_SIZE) + place.comment_length + place.pixel_bytes;
  const RunPolicy policy = run_policy({threads, frame_bytes, BATCH_BYTES, BATCH_BYTES, threads});
  BulkRun run{
      source, index, frames, rows, values, values.size() / frames.size(), policy.block_frames,
      {},     {}};
  try {
    run.threads.resize(policy.threads);
    run.records.resize(policy.window);
  } catch (const std::bad_alloc&) {
    return {SourceStatus::NO_MEMORY, 0, frames.front()};
  }
  const std::uint64_t groups = (frames.size() + run.group_frames - 1) / run.group_frames;
  BulkResult result;
  OrderedWork work;
  // The index places every frame: there is nothing to read in turn, and every group is read and
  // widened side by side with the others.
  work.read = [](std::uint64_t /*group*/, unsigned /*thread*/) { return ItemRead::READ; };
  work.write = [&run](std::uint64_t group, unsigned thread, WriteTurn /*turn*/) {
    GroupRecord& record = run.records[ring_slot(group, run.records.size())];
    record = GroupRecord{};
    return read_group(run, group, run.threads[thread], record) ? ItemWrite::WRITTEN
                                                               : ItemWrite::FAILED;
  };
  work.report = [&run, &result](std::uint64_t group, ItemOutcome outcome) {
    if (outcome != ItemOutcome::WRITTEN) {
      result = run.records[ring_slot(group, run.records.size())].failure;
    }
  };
  // Values written ahead of a failure stay as they are: the caller is told where the read failed.
  work.undo = [](std::uint64_t /*group*/) {};
  work.rewind = [](std::uint64_t /*group*/) {};
  static_cast<void>(run_ordered(groups, policy.threads, policy.window, 1, work));
  return result;
}
