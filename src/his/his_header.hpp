// The 64-byte frame header of a HIS image-sequence file and its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/console_lines.hpp"

inline constexpr std::size_t HIS_HEADER_SIZE = 64;

inline constexpr std::int16_t HIS_TYPE_16BIT = 2;
inline constexpr std::int16_t HIS_TYPE_12BIT = 6;

// Byte offsets of the header fields. image_count sits at offset 14, which is not 4-byte aligned:
// the header is handled as 64 raw bytes with little-endian loads at these offsets, never as an
// overlaid struct.
namespace his_offset {
inline constexpr std::size_t MAGIC = 0;
inline constexpr std::size_t COMMENT_LENGTH = 2;
inline constexpr std::size_t WIDTH = 4;
inline constexpr std::size_t HEIGHT = 6;
inline constexpr std::size_t X_OFFSET = 8;
inline constexpr std::size_t Y_OFFSET = 10;
inline constexpr std::size_t TYPE = 12;
inline constexpr std::size_t IMAGE_COUNT_LOW = 14;
inline constexpr std::size_t IMAGE_COUNT_HIGH = 16;
}  // namespace his_offset

using HeaderBytes = std::array<std::uint8_t, HIS_HEADER_SIZE>;

struct HIS_Header {
  HeaderBytes bytes{};
  // The frame's free-text comment; nothing in the tool interprets it.
  std::vector<char> comment;
};

[[nodiscard]] constexpr std::uint16_t load_le16(const HeaderBytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8U));
}

constexpr void store_le16(HeaderBytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<std::uint8_t>(value & 0xFFU);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8U);
}

[[nodiscard]] constexpr bool has_his_magic(const HIS_Header& header) {
  return header.bytes[his_offset::MAGIC] == 'I' && header.bytes[his_offset::MAGIC + 1] == 'M';
}

[[nodiscard]] constexpr std::int16_t load_signed16(const HIS_Header& header, std::size_t offset) {
  return static_cast<std::int16_t>(load_le16(header.bytes, offset));
}

[[nodiscard]] constexpr std::int16_t comment_length(const HIS_Header& header) {
  return load_signed16(header, his_offset::COMMENT_LENGTH);
}
[[nodiscard]] constexpr std::int16_t width(const HIS_Header& header) {
  return load_signed16(header, his_offset::WIDTH);
}
[[nodiscard]] constexpr std::int16_t height(const HIS_Header& header) {
  return load_signed16(header, his_offset::HEIGHT);
}
[[nodiscard]] constexpr std::int16_t type(const HIS_Header& header) {
  return load_signed16(header, his_offset::TYPE);
}

// image_count is assembled from its two unsigned 16-bit halves: low at 14, high at 16.
[[nodiscard]] constexpr std::uint32_t image_count(const HIS_Header& header) {
  return load_le16(header.bytes, his_offset::IMAGE_COUNT_LOW) |
         (static_cast<std::uint32_t>(load_le16(header.bytes, his_offset::IMAGE_COUNT_HIGH)) << 16U);
}

// What every frame of a file must share with the first one.
struct FrameShape {
  std::int16_t type;
  std::int16_t width;
  std::int16_t height;
};

[[nodiscard]] constexpr FrameShape frame_shape(const HIS_Header& header) {
  return {type(header), width(header), height(header)};
}

// Sizes are computed in 64 bits: 3 x 32767 x 32767 does not fit 32. Width and height are
// non-negative once reject_negative_field has passed the header.
[[nodiscard]] constexpr std::int64_t pixel_count(const FrameShape& shape) {
  return std::int64_t{shape.width} * shape.height;
}

// Units of pixel data in one frame: 16-bit values for HIS_TYPE_16BIT; for HIS_TYPE_12BIT bytes,
// three per two pixels with the division rounding down, so an odd pixel count leaves the last
// pixel one byte; none for any other type.
[[nodiscard]] constexpr std::int64_t read_units(const FrameShape& shape) {
  switch (shape.type) {
    case HIS_TYPE_16BIT:
      return pixel_count(shape);
    case HIS_TYPE_12BIT:
      return 3 * pixel_count(shape) / 2;
    default:
      return 0;
  }
}

// Bytes in one unit of read_units: a 16-bit value or a byte of packed 12-bit data; none for any
// other type.
[[nodiscard]] constexpr std::int64_t read_unit_bytes(std::int16_t frame_type) {
  switch (frame_type) {
    case HIS_TYPE_16BIT:
      return 2;
    case HIS_TYPE_12BIT:
      return 1;
    default:
      return 0;
  }
}

// Bytes of pixel data in one frame (read_units of read_unit_bytes each); none for a type other than
// 2 or 6.
[[nodiscard]] constexpr std::int64_t pixel_data_bytes(const FrameShape& shape) {
  return read_units(shape) * read_unit_bytes(shape.type);
}

[[nodiscard]] constexpr bool is_handled_type(std::int16_t frame_type) {
  return frame_type == HIS_TYPE_16BIT || frame_type == HIS_TYPE_12BIT;
}

// A header field whose value fails a check: a negative one, or one that differs from the first
// frame's (first_value; unused for a negative field).
struct FieldValue {
  const char* name;
  std::int16_t value;
  std::int16_t first_value;
};

// The first of comment_length, width and height that is negative, if any. Such a value has no
// meaning and would turn into a bogus size.
[[nodiscard]] std::optional<FieldValue> negative_field(const HIS_Header& header);

// The first of type, width and height in which shape differs from first, if any: every frame of a
// file must share them, as the buffers are sized from the first frame.
[[nodiscard]] std::optional<FieldValue> shape_change(const FrameShape& shape,
                                                     const FrameShape& first);

// Returns true when the header has a negative field; it then has left "frame N has a negative
// FIELD (VALUE)" for standard error in messages, frame_number counting from 1.
[[nodiscard]] bool reject_negative_field(const HIS_Header& header, std::uint64_t frame_number,
                                         ConsoleLines& messages);
