#include "python/his_file.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "his/input_stream.hpp"
#include "platform/cores.hpp"
#include "source/frame_bands.hpp"
#include "words/status_text.hpp"

namespace {

// A file whose first frame does not even start like a header is some other file, not a damaged
// HIS file; one that starts "IM" and goes wrong after is a damaged one.
bool starts_like_his(const FrameIndex& index) {
  if (index.frames > 0) {
    return true;
  }
  if (!index.end) {
    return false;  // no byte at all
  }
  return index.end->status != FrameStatus::BAD_MAGIC &&
         index.end->status != FrameStatus::TRAILING_BYTES;
}

}  // namespace

OpenOutcome open_his(const std::string& path, OpenedHis& his) {
  his.path = path;
  switch (open_source_file(path.c_str(), his.file)) {
    case SourceStatus::OK:
      break;
    case SourceStatus::NOT_A_FILE:
      return OpenOutcome::NOT_A_FILE;
    case SourceStatus::CANNOT_OPEN:
      return OpenOutcome::CANNOT_OPEN;
    case SourceStatus::NO_MEMORY:
      return OpenOutcome::NO_MEMORY;
    default:
      return OpenOutcome::READ_ERROR;
  }
  const SourceStatus indexed = index_frames(his.file.bytes, IndexWalk::GUESSING, his.index);
  if (indexed == SourceStatus::NO_MEMORY) {
    return OpenOutcome::NO_MEMORY;
  }
  if (indexed != SourceStatus::OK) {
    return OpenOutcome::READ_ERROR;
  }
  return starts_like_his(his.index) ? OpenOutcome::OK : OpenOutcome::NOT_HIS;
}

FrameSize frame_size(const FrameIndex& index) {
  if (index.shape) {
    return {index.shape->height, index.shape->width};
  }
  if (index.end && index.end->header_read && height(index.end->header) >= 0 &&
      width(index.end->header) >= 0) {
    return {height(index.end->header), width(index.end->header)};
  }
  return {};
}

Encoding file_encoding(const FrameIndex& index) {
  if (index.shape || !index.end) {
    return index.encoding;
  }
  return index.end->encoding;
}

SourceStatus read_header(const OpenedHis& his, std::uint64_t frame, FrameHeader& header) {
  const std::optional<FramePlace> place = frame_place(his.index, frame);
  if (!place) {
    return SourceStatus::NO_SUCH_FRAME;
  }
  header.place = *place;
  return read_frame_header(his.file.bytes, his.index, frame, header.header);
}

Damage damage_at(const WalkedFrame& frame) {
  return {frame.number - 1, frame.offset, status_kind(frame.status), describe_status(frame)};
}

std::optional<Damage> damage_of(const FrameIndex& index) {
  if (!index.end) {
    return std::nullopt;
  }
  return damage_at(*index.end);
}

BulkResult read_values(const OpenedHis& his, std::span<const std::uint64_t> frames, RowRange rows,
                       std::span<std::uint16_t> values) {
  // One frame alone goes to every core in bands of its rows; many, a frame or a block a thread.
  if (frames.size() == 1) {
    return {read_frame_in_bands(his.file.bytes, his.index, frames.front(), rows, values,
                                usable_cores()),
            0, frames.front()};
  }
  return read_frames_values(his.file.bytes, his.index, frames, rows, values, usable_cores());
}

CountCheck check_count(const HIS_Header& first, std::int64_t partnum, std::int64_t loopnum) {
  // As quorvel takes its arguments: clamped to the signed 32-bit range, then unsigned, and
  // multiplied with 32-bit wrap-around.
  const auto as_count = [](std::int64_t value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max())));
  };
  const std::uint32_t shots = as_count(partnum) * as_count(loopnum);
  const std::uint32_t count = image_count(first);
  return {shots == count, static_cast<std::int32_t>(count), static_cast<std::int32_t>(shots)};
}

std::optional<std::int64_t> common_stride(const FrameIndex& index) {
  if (index.runs.empty()) {
    return std::nullopt;
  }
  const FrameRun& first = index.runs.front();
  std::int64_t next = first.offset;
  for (const FrameRun& run : index.runs) {
    if (run.stride != first.stride || run.offset != next) {
      return std::nullopt;
    }
    next = run.offset + static_cast<std::int64_t>(run.count) * run.stride;
  }
  return first.stride;
}

std::optional<FileStats> file_stats(const std::string& path, const OddThresholds& thresholds) {
  FrameStatus failure = FrameStatus::WHOLE;
  const FilePtr stream = open_input(path.c_str(), failure);
  if (!stream) {
    return std::nullopt;
  }
  std::optional<FrameWalk> walk = start_walk(stream.get());
  if (!walk) {
    return std::nullopt;
  }
  FileStats stats;
  // The walk hands the frames over one at a time, in order.
  stats.sequence = walk_frame_stats(
      *walk, thresholds, [&stats](const FrameStats& frame) { stats.frames.push_back(frame); });
  return stats;
}
