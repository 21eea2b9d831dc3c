/*
 * Reads a file's frames in one pass through SplitState's stream, and works out by arithmetic what
 * such a read would yield. read_his_frame takes header, comment and pixels in file order, each
 * step starting where the last left the stream. It needs first_shape, read_count and a sized
 * buffer set beforehand. The remaining functions size that buffer from the bytes the file holds,
 * or turn the end of a header walk into the fault that read_his_frame would give.
 */
#include "his/frame_reader.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/buffer.hpp"

namespace {

// Reads up to `wanted` items into buffer, never more than it holds; returns the whole items read.
template <typename T>
std::int64_t read_items(std::FILE* stream, FrameVector<T>& buffer, std::int64_t wanted) {
  // A buffer sized below a whole frame caps the read here, so the count comes back short of
  // read_count and read_his_frame reports CUT_PIXELS instead of writing past the buffer.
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
  // frames_read goes up only after a whole frame, so the number set here is the failing frame's
  // own, counted from 1.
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

FrameFault reader_fault_at(const std::optional<WalkedFrame>& end, std::uint64_t number) {
  FrameFault fault{FrameStatus::CUT_HEADER, number};
  // Fewer than 64 bytes, whatever they are, and a header that cannot be read are a short header
  // read to the one-pass reader.
  if (!end || end->bytes_to_end < static_cast<std::int64_t>(HIS_HEADER_SIZE) ||
      end->status == FrameStatus::READ_ERROR) {
    return fault;
  }
  fault.status = end->status;
  fault.field = end->field;
  // A frame cut in its pixel data is of a type that is read, whose units have bytes.
  const std::int64_t unit_bytes = read_unit_bytes(frame_shape(end->header).type);
  if (end->status == FrameStatus::CUT_PIXELS && unit_bytes > 0) {
    // CUT_PIXELS means header and comment are whole, so this is not negative. With 1001 bytes to
    // the end and a comment of 36, 901 remain: 450 whole 16-bit units, the odd byte dropped just
    // as fread counts whole items only.
    const std::int64_t pixel_bytes_present = end->bytes_to_end -
                                             static_cast<std::int64_t>(HIS_HEADER_SIZE) -
                                             comment_length(end->header);
    fault.units_read = pixel_bytes_present / unit_bytes;
  }
  return fault;
}

std::int64_t read_buffer_units(const SplitState& state, const HIS_Header& first) {
  const std::optional<std::int64_t> left = bytes_left(state.in_file.get());
  return left ? units_held(first, *left) : state.read_count;
}

std::int64_t units_held(const HIS_Header& first, std::int64_t file_bytes) {
  const FrameShape shape = frame_shape(first);
  const std::int64_t unit_bytes = read_unit_bytes(shape.type);
  // Keeps the division below from dividing by zero; read_units is 0 for such a type as well.
  if (unit_bytes == 0) {
    return read_units(shape);
  }
  const std::int64_t pixel_bytes =
      file_bytes - static_cast<std::int64_t>(HIS_HEADER_SIZE) - comment_length(first);
  // A file ending inside the comment gives a negative count, raised to 0; one holding further
  // frames is held to a single frame. A 16-bit frame of 100 x 100 without comment in a file of
  // 5064 bytes gets 2500 units, not 10000.
  return std::clamp<std::int64_t>(pixel_bytes / unit_bytes, 0, read_units(shape));
}

bool size_pixel_buffer(FrameVector<std::uint16_t>& data16, FrameVector<std::uint8_t>& data12,
                       const FrameShape& first, std::int64_t units) {
  const std::optional<Encoding> encoding = encoding_of(first.type);
  if (!encoding) {
    // Counts as success with nothing sized: check_frame_header rejects the type before
    // read_his_frame gets to the buffers.
    return true;
  }
  switch (*encoding) {
    case Encoding::BITS16:
      return try_resize(data16, units);
    case Encoding::BITS12:
      return try_resize(data12, units);
  }
  return true;
}

bool size_read_buffer(SplitState& state, std::int64_t units) {
  return size_pixel_buffer(state.data16, state.data12, state.first_shape, units);
}
