#include "his/frame_reader.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "platform/buffer.hpp"

namespace {

// Leaves why a frame's type or geometry cannot be read with the run's buffer in messages; returns
// true then.
bool reject_shape(const FrameShape& shape, const FrameShape& first, std::uint64_t frame_number,
                  ConsoleLines& messages) {
  if (!is_handled_type(shape.type)) {
    messages.add(stderr,
                 "frame %" PRIu64 " has pixel type %d; only 2 (16-bit) and 6 (12-bit) are read\n",
                 frame_number, shape.type);
    return true;
  }
  const std::optional<FieldValue> change = shape_change(shape, first);
  if (change) {
    messages.add(stderr, "frame %" PRIu64 " has %s %d where the first frame has %d\n", frame_number,
                 change->name, change->value, change->first_value);
  }
  return change.has_value();
}

// Reads up to `wanted` items into buffer, never more than it holds; returns the whole items read.
template <typename T>
std::int64_t read_items(std::FILE* stream, FrameVector<T>& buffer, std::int64_t wanted) {
  const auto count = static_cast<std::size_t>(
      std::min<std::int64_t>(wanted, static_cast<std::int64_t>(buffer.size())));
  return static_cast<std::int64_t>(std::fread(buffer.data(), sizeof(T), count, stream));
}

// The stream is closed before the message is left; the caller ends the run.
int fail(SplitState& state, ConsoleLines& messages, const char* message) {
  state.in_file.reset();
  if (message != nullptr) {
    messages.add(stderr, "%s", message);
  }
  return 0;
}

}  // namespace

int read_his_frame(SplitState& state, HIS_Header& header, ConsoleLines& messages) {
  std::FILE* stream = state.in_file.get();
  if (!read_header_bytes(stream, header)) {
    return fail(state, messages, "EOF in input file (header)\n");
  }
  if (!has_his_magic(header)) {
    return fail(state, messages, "This is not HIS image file.\n");
  }
  const std::uint64_t frame_number = state.frames_read + 1;
  const FrameShape shape = frame_shape(header);
  if (reject_negative_field(header, frame_number, messages) ||
      reject_shape(shape, state.first_shape, frame_number, messages)) {
    return fail(state, messages, nullptr);
  }
  switch (read_comment(stream, header)) {
    case CommentRead::OK:
      break;
    case CommentRead::NO_MEMORY:
      return fail(state, messages, "Connot allocate memory (HIS_Header.comment)\n");
    case CommentRead::SHORT:
      return fail(state, messages, "EOF found (comment)\n");
  }
  const std::int64_t items_read = shape.type == HIS_TYPE_16BIT
                                      ? read_items(stream, state.data16, state.read_count)
                                      : read_items(stream, state.data12, state.read_count);
  if (items_read < state.read_count) {
    header.comment = {};
    state.in_file.reset();
    messages.add(stderr, " Error reading at %" PRId64 "\n", items_read);
    return 0;
  }
  ++state.frames_read;
  return 1;
}

std::int64_t read_buffer_units(const SplitState& state, const HIS_Header& first) {
  const std::optional<std::int64_t> left = bytes_left(state.in_file.get());
  const std::int64_t unit_bytes = read_unit_bytes(state.first_shape.type);
  if (!left || unit_bytes == 0) {
    return state.read_count;
  }
  const std::int64_t pixel_bytes =
      *left - static_cast<std::int64_t>(HIS_HEADER_SIZE) - comment_length(first);
  return std::clamp<std::int64_t>(pixel_bytes / unit_bytes, 0, state.read_count);
}

bool size_read_buffer(SplitState& state, std::int64_t units) {
  switch (state.first_shape.type) {
    case HIS_TYPE_16BIT:
      return try_resize(state.data16, units);
    case HIS_TYPE_12BIT:
      return try_resize(state.data12, units);
    default:
      return true;
  }
}
