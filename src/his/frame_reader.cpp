#include "his/frame_reader.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/buffer.hpp"

namespace {

// Reads up to `wanted` items into buffer, never more than it holds; returns the whole items read.
template <typename T>
std::int64_t read_items(std::FILE* stream, FrameVector<T>& buffer, std::int64_t wanted) {
  const auto count = static_cast<std::size_t>(
      std::min<std::int64_t>(wanted, static_cast<std::int64_t>(buffer.size())));
  return static_cast<std::int64_t>(std::fread(buffer.data(), sizeof(T), count, stream));
}

std::int64_t read_pixel_units(SplitState& state, Encoding encoding) {
  switch (encoding) {
    case Encoding::BITS16:
      return read_items(state.in_file.get(), state.data16, state.read_count);
    case Encoding::BITS12:
      return read_items(state.in_file.get(), state.data12, state.read_count);
  }
  return 0;
}

// The stream is closed on every failure; the caller ends the run.
int fail(SplitState& state, FrameFault& fault, FrameStatus status) {
  state.in_file.reset();
  fault.status = status;
  return 0;
}

}  // namespace

int read_his_frame(SplitState& state, HIS_Header& header, FrameFault& fault) {
  fault = {FrameStatus::WHOLE, state.frames_read + 1};
  std::FILE* stream = state.in_file.get();
  if (!read_header_bytes(stream, header)) {
    return fail(state, fault, FrameStatus::CUT_HEADER);
  }
  const HeaderCheck check = check_frame_header(header, state.first_shape);
  if (check.status != FrameStatus::WHOLE) {
    fault.field = check.field;
    return fail(state, fault, check.status);
  }
  const FrameStatus comment = read_comment(stream, header);
  if (comment != FrameStatus::WHOLE) {
    return fail(state, fault, comment);
  }
  fault.units_read = read_pixel_units(state, check.encoding);
  if (fault.units_read < state.read_count) {
    header.comment = {};
    return fail(state, fault, FrameStatus::CUT_PIXELS);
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
  const std::optional<Encoding> encoding = encoding_of(state.first_shape.type);
  if (!encoding) {
    return true;
  }
  switch (*encoding) {
    case Encoding::BITS16:
      return try_resize(state.data16, units);
    case Encoding::BITS12:
      return try_resize(state.data12, units);
  }
  return true;
}
