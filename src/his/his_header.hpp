// The 64-byte frame header of a HIS image-sequence file and its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr std::size_t HIS_HEADER_SIZE = 64;

inline constexpr std::int16_t HIS_TYPE_16BIT = 2;
inline constexpr std::int16_t HIS_TYPE_12BIT = 6;

// The pixel encodings that are read: 16-bit values, and 12-bit values packed two in three bytes.
// A type is turned into one by encoding_of, once; everything else switches on the encoding with
// no default, so that the compiler lists every place a new one has to be handled.
enum class Encoding : std::uint8_t { BITS16, BITS12 };

[[nodiscard]] constexpr std::optional<Encoding> encoding_of(std::int16_t frame_type) {
  switch (frame_type) {
    case HIS_TYPE_16BIT:
      return Encoding::BITS16;
    case HIS_TYPE_12BIT:
      return Encoding::BITS12;
    default:
      return std::nullopt;
  }
}

// What stands where a frame should start, as every reader of the file classifies it: the probe of
// the first frame, the split's frame reader and the header walk.
enum class FrameStatus : std::uint8_t {
  WHOLE,           // a whole frame of the first frame's type, width and height
  CUT_HEADER,      // fewer than 64 bytes left, starting like a header ("IM")
  CUT_COMMENT,     // the file ends inside the frame's comment
  CUT_PIXELS,      // the file ends inside the frame's pixel data
  BAD_MAGIC,       // a header's worth of bytes (or the first bytes of the file) without "IM"
  NEGATIVE_FIELD,  // comment_length, width or height is negative
  UNKNOWN_TYPE,    // a type other than 2 (16-bit) and 6 (12-bit)
  SHAPE_CHANGE,    // type, width or height differs from the first frame's
  TRAILING_BYTES,  // fewer than 64 bytes after a whole frame that do not start like a header
  READ_ERROR,      // the bytes the file's length promises could not be read
  NO_MEMORY,       // no memory for the frame's comment
  CANNOT_OPEN,     // the file cannot be opened for reading
  NOT_A_FILE,      // a pipe, FIFO or device: it can be neither measured nor read twice
};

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
  const std::optional<Encoding> encoding = encoding_of(shape.type);
  if (!encoding) {
    return 0;
  }
  switch (*encoding) {
    case Encoding::BITS16:
      return pixel_count(shape);
    case Encoding::BITS12:
      return 3 * pixel_count(shape) / 2;
  }
  return 0;
}

// Bytes in one unit of read_units: a 16-bit value or a byte of packed 12-bit data; none for any
// other type.
[[nodiscard]] constexpr std::int64_t read_unit_bytes(std::int16_t frame_type) {
  const std::optional<Encoding> encoding = encoding_of(frame_type);
  if (!encoding) {
    return 0;
  }
  switch (*encoding) {
    case Encoding::BITS16:
      return 2;
    case Encoding::BITS12:
      return 1;
  }
  return 0;
}

// Bytes of pixel data in one frame (read_units of read_unit_bytes each); none for a type other than
// 2 or 6.
[[nodiscard]] constexpr std::int64_t pixel_data_bytes(const FrameShape& shape) {
  return read_units(shape) * read_unit_bytes(shape.type);
}

[[nodiscard]] constexpr bool is_handled_type(std::int16_t frame_type) {
  return encoding_of(frame_type).has_value();
}

// A header field whose value fails a check: a negative one, or one that differs from the first
// frame's (first_value; unused for a negative field).
struct FieldValue {
  const char* name;
  std::int16_t value;
  std::int16_t first_value;
};

// The outcome of check_frame_header: WHOLE when the header may start a frame of the file, with its
// encoding; otherwise what is wrong, with the failing field for NEGATIVE_FIELD, SHAPE_CHANGE and
// UNKNOWN_TYPE (the type, and the first frame's where there is one).
struct HeaderCheck {
  FrameStatus status = FrameStatus::WHOLE;
  FieldValue field{};
  Encoding encoding = Encoding::BITS16;
};

// The one check of a frame's 64 header bytes, in the order every reader applies it: "IM" (else
// BAD_MAGIC); comment_length, width and height not negative, since such a value has no meaning and
// would turn into a bogus size (NEGATIVE_FIELD); a type that is read (UNKNOWN_TYPE); and, given
// the first frame's shape, the same type, width and height, since the buffers are sized from the
// first frame (SHAPE_CHANGE).
[[nodiscard]] HeaderCheck check_frame_header(const HIS_Header& header,
                                             const std::optional<FrameShape>& first);

// Whether a status of the file's first frame stops the probe of the first header and comment:
// those it checks (the header whole, "IM", no negative field, the comment whole and in memory)
// and the open of the file. A frame the probe passes may still fail to be read in the split.
[[nodiscard]] bool stops_probe(FrameStatus status);

// Why a frame, or the input holding it, could not be read: what the caller turns into words.
struct FrameFault {
  FrameStatus status = FrameStatus::WHOLE;
  std::uint64_t number = 0;     // the frame, counting from 1
  FieldValue field{};           // as in HeaderCheck
  std::int64_t units_read = 0;  // CUT_PIXELS: whole units of pixel data that arrived
};
