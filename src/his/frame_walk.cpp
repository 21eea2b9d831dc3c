#include "his/frame_walk.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "his/input_stream.hpp"

namespace {

// Gaps up to this size ahead of the stream are read over rather than sought over: a frame's
// comment between its header and its pixel data, or the pixel data of a small frame when only
// headers are walked. A seek costs a system call, and a buffered stream then reads again; copying
// 64 KiB out of its buffer costs about as much as the call alone.
constexpr std::int64_t READ_OVER_GAP = std::int64_t{64} * 1024;

// A stream already at offset, or a little before it, keeps what it has buffered: a walk that reads
// each frame's pixel data in order then takes many small frames in one read, not a seek and a read
// apiece. A stream that met the end or an error is moved all the same, which clears its
// end-of-file mark.
bool move_to(std::FILE* stream, std::int64_t offset) {
  const std::int64_t here = stream_position(stream);
  const std::int64_t gap = offset - here;
  if (here >= 0 && std::feof(stream) == 0 && std::ferror(stream) == 0 && gap >= 0 &&
      gap <= READ_OVER_GAP) {
    thread_local std::array<char, READ_OVER_GAP> skipped{};
    const auto bytes = static_cast<std::size_t>(gap);
    if (std::fread(skipped.data(), 1, bytes, stream) == bytes) {
      return true;
    }
  }
  return seek_to(stream, offset);
}

// True when the first of the bytes present are those of "IM": a file cut after one byte of a
// header still starts like one.
bool starts_like_header(const HIS_Header& header, std::int64_t present) {
  return (present < 1 || header.bytes[his_offset::MAGIC] == 'I') &&
         (present < 2 || header.bytes[his_offset::MAGIC + 1] == 'M');
}

// Classifies a frame whose 64 header bytes start with "IM", from its header and the bytes left.
void classify_header(WalkedFrame& frame, const std::optional<FrameShape>& first_shape) {
  const HeaderCheck check = check_frame_header(frame.header, first_shape);
  if (check.status != FrameStatus::WHOLE) {
    frame.status = check.status;
    frame.field = check.field;
    return;
  }
  frame.encoding = check.encoding;
  const FrameShape shape = frame_shape(frame.header);
  const std::int64_t header_and_comment =
      static_cast<std::int64_t>(HIS_HEADER_SIZE) + comment_length(frame.header);
  frame.size = header_and_comment + pixel_data_bytes(shape);
  frame.missing = std::max<std::int64_t>(frame.size - frame.bytes_to_end, 0);
  if (frame.bytes_to_end < header_and_comment) {
    frame.status = FrameStatus::CUT_COMMENT;
  } else if (frame.missing > 0) {
    frame.status = FrameStatus::CUT_PIXELS;
  } else {
    frame.status = FrameStatus::WHOLE;
  }
}

}  // namespace

std::optional<FrameWalk> start_walk(std::FILE* stream) {
  if (!seek_to(stream, 0)) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> size = bytes_left(stream);
  if (!size) {
    return std::nullopt;
  }
  FrameWalk walk;
  walk.stream = stream;
  walk.file_size = *size;
  return walk;
}

namespace {

// True, and the walk ended, at the end of the file or after a frame that was not WHOLE.
bool no_frame_left(FrameWalk& walk) {
  if (walk.ended || walk.position >= walk.file_size) {
    walk.ended = true;
  }
  return walk.ended;
}

// The frame at the walk's position, numbered and placed, before its header is looked at.
WalkedFrame frame_at_position(const FrameWalk& walk) {
  WalkedFrame frame;
  frame.number = walk.frames_whole + 1;
  frame.offset = walk.position;
  frame.bytes_to_end = walk.file_size - walk.position;
  return frame;
}

// Classifies the frame from its first bytes, `present` of them.
void classify_frame(const FrameWalk& walk, WalkedFrame& frame, std::size_t present) {
  if (!starts_like_header(frame.header, frame.bytes_to_end)) {
    // Stray bytes after the frames, too short for a header, are told apart from a frame that
    // does not start with "IM"; a file's first bytes always count as its first frame.
    frame.status = present < HIS_HEADER_SIZE && walk.frames_whole > 0 ? FrameStatus::TRAILING_BYTES
                                                                      : FrameStatus::BAD_MAGIC;
  } else if (present < HIS_HEADER_SIZE) {
    frame.status = FrameStatus::CUT_HEADER;
    frame.missing = static_cast<std::int64_t>(HIS_HEADER_SIZE - present);
  } else {
    frame.header_read = true;
    classify_header(frame, walk.first_shape);
  }
}

// Moves the walk past a WHOLE frame, or ends it at any other.
WalkedFrame step_past(FrameWalk& walk, const WalkedFrame& frame) {
  if (frame.status != FrameStatus::WHOLE) {
    walk.ended = true;
    return frame;
  }
  if (!walk.first_shape) {
    walk.first_shape = frame_shape(frame.header);
  }
  walk.position += frame.size;
  ++walk.frames_whole;
  return frame;
}

}  // namespace

std::size_t header_bytes_present(const FrameWalk& walk) {
  return static_cast<std::size_t>(std::min<std::int64_t>(
      walk.file_size - walk.position, static_cast<std::int64_t>(HIS_HEADER_SIZE)));
}

std::optional<WalkedFrame> walk_next(FrameWalk& walk) {
  if (no_frame_left(walk)) {
    return std::nullopt;
  }
  WalkedFrame frame = frame_at_position(walk);
  const std::size_t present = header_bytes_present(walk);
  if (!move_to(walk.stream, walk.position) ||
      std::fread(frame.header.bytes.data(), 1, present, walk.stream) != present) {
    frame.status = FrameStatus::READ_ERROR;
  } else {
    classify_frame(walk, frame, present);
  }
  return step_past(walk, frame);
}

std::optional<WalkedFrame> walk_next_in(FrameWalk& walk, std::span<const std::byte> head) {
  if (no_frame_left(walk)) {
    return std::nullopt;
  }
  WalkedFrame frame = frame_at_position(walk);
  const std::size_t present = header_bytes_present(walk);
  std::memcpy(frame.header.bytes.data(), head.data(), present);
  classify_frame(walk, frame, present);
  return step_past(walk, frame);
}

bool read_pixel_data(const FrameWalk& walk, const WalkedFrame& frame, std::span<std::byte> data) {
  return read_pixel_bytes(walk, frame, 0, data);
}

bool read_pixel_bytes(const FrameWalk& walk, const WalkedFrame& frame, std::int64_t from,
                      std::span<std::byte> data) {
  return move_to(walk.stream, pixel_data_offset(frame) + from) &&
         std::fread(data.data(), 1, data.size(), walk.stream) == data.size();
}

std::int64_t pixel_data_offset(const WalkedFrame& frame) {
  return frame.offset + static_cast<std::int64_t>(HIS_HEADER_SIZE) + comment_length(frame.header);
}
