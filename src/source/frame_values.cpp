#include "source/frame_values.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "image/unpack.hpp"
#include "platform/buffer.hpp"

namespace {

// 12-bit pixels widened at a time: 192 KiB of packed bytes and 256 KiB of values, well inside a
// core's L2 cache, so that the bytes read are still there when they are widened. Even, so that
// every piece after the first starts at a whole triplet.
constexpr std::int64_t VALUE_CHUNK_PIXELS = std::int64_t{1} << 17U;

// The values of pixels from an even one on: two per triplet, the last of an odd count from the
// bytes of its triplet the frame has (all three, or the one an odd pixel count leaves it).
void widen_from_pair(std::span<const std::uint8_t> bytes, std::span<std::uint16_t> values) {
  const std::size_t pairs = values.size() / 2;
  unpack_12bit(bytes.first(pairs * 3), values.first(pairs * 2));
  if (values.size() % 2 != 0) {
    const std::span<const std::uint8_t> tail = bytes.subspan(pairs * 3);
    std::array<std::uint16_t, 2> pair{};
    unpack_12bit(tail, std::span(pair).first(unpacked_count(tail.size())));
    values.back() = pair[0];
  }
}

void widen_12bit(std::span<const std::uint8_t> bytes, std::int64_t first,
                 std::span<std::uint16_t> values) {
  if (first % 2 != 0) {
    // The second pixel of a pair: its triplet is whole, as the pixel after it is in the frame.
    std::array<std::uint16_t, 2> pair{};
    unpack_12bit(bytes.first(3), pair);
    values.front() = pair[1];
    bytes = bytes.subspan(3);
    values = values.subspan(1);
  }
  widen_from_pair(bytes, values);
}

bool grow_scratch(ValueScratch& scratch, std::int64_t bytes) {
  return static_cast<std::int64_t>(scratch.bytes.size()) >= bytes ||
         try_resize(scratch.bytes, bytes);
}

// Reads and widens pixels [first, first + values.size()) of a 12-bit frame a chunk at a time.
SourceStatus read_12bit_values(const ByteSource& source, const FramePlace& place,
                               std::int64_t total_pixels, std::int64_t first,
                               std::span<std::uint16_t> values, ValueScratch& scratch) {
  const auto count = static_cast<std::int64_t>(values.size());
  // The first piece ends at a pair's start, so that every later one starts at one.
  std::int64_t piece_end = std::min(first + count, first / 2 * 2 + VALUE_CHUNK_PIXELS);
  for (std::int64_t pixel = first; pixel < first + count;
       pixel = piece_end, piece_end = std::min(first + count, pixel + VALUE_CHUNK_PIXELS)) {
    const std::int64_t bytes =
        pixel_span_bytes(Encoding::BITS12, pixel, piece_end - pixel, total_pixels);
    if (!grow_scratch(scratch, bytes)) {
      return SourceStatus::NO_MEMORY;
    }
    const std::span<std::uint8_t> packed =
        std::span(scratch.bytes).first(static_cast<std::size_t>(bytes));
    if (!read_source(source, place.pixel_offset + pixel_span_start(Encoding::BITS12, pixel),
                     std::as_writable_bytes(packed))) {
      return SourceStatus::READ_ERROR;
    }
    widen_pixels(Encoding::BITS12, packed, pixel,
                 values.subspan(static_cast<std::size_t>(pixel - first),
                                static_cast<std::size_t>(piece_end - pixel)));
  }
  return SourceStatus::OK;
}

SourceStatus read_16bit_values(const ByteSource& source, const FramePlace& place,
                               std::int64_t first, std::span<std::uint16_t> values) {
  if (!read_source(source, place.pixel_offset + pixel_span_start(Encoding::BITS16, first),
                   std::as_writable_bytes(values))) {
    return SourceStatus::READ_ERROR;
  }
  swap_file_order(values);
  return SourceStatus::OK;
}

}  // namespace

RowRange all_rows(const FrameIndex& index) {
  return {0, index.shape ? index.shape->height : 0};
}

namespace {

// Values in rows of a frame of this shape, or nullopt for rows outside its height.
std::optional<std::int64_t> rows_of_shape(const FrameShape& shape, RowRange rows) {
  if (rows.first < 0 || rows.count < 0 || rows.first > shape.height ||
      rows.count > shape.height - rows.first) {
    return std::nullopt;
  }
  return rows.count * shape.width;
}

}  // namespace

std::optional<std::int64_t> row_values(const FrameIndex& index, RowRange rows) {
  return rows_of_shape(index.shape.value_or(FrameShape{}), rows);
}

bool header_fits_place(const FrameIndex& index, const FramePlace& place, const HIS_Header& header) {
  return has_his_magic(header) &&
         check_frame_header(header, index.shape).status == FrameStatus::WHOLE &&
         comment_length(header) == place.comment_length;
}

SourceStatus read_frame_header(const ByteSource& source, const FrameIndex& index,
                               std::uint64_t frame, HIS_Header& header) {
  const std::optional<FramePlace> place = frame_place(index, frame);
  if (!place) {
    return SourceStatus::NO_SUCH_FRAME;
  }
  // The header and the comment the index places after it, in one read: a file of many small
  // frames is read header after header.
  const auto length = static_cast<std::size_t>(place->comment_length);
  if (!try_resize(header.comment, static_cast<std::int64_t>(HIS_HEADER_SIZE + length + 1))) {
    header.comment.clear();
    return SourceStatus::NO_MEMORY;
  }
  const std::span<char> read = std::span(header.comment).first(HIS_HEADER_SIZE + length);
  if (!read_source(source, place->header_offset, std::as_writable_bytes(read))) {
    // A file cut since it was indexed may still hold a header that tells it has changed.
    header.comment.clear();
    const bool header_read =
        read_source(source, place->header_offset, std::as_writable_bytes(std::span(header.bytes)));
    return header_read && !header_fits_place(index, *place, header) ? SourceStatus::CHANGED
                                                                    : SourceStatus::READ_ERROR;
  }
  std::memcpy(header.bytes.data(), read.data(), HIS_HEADER_SIZE);
  header.comment.erase(header.comment.begin(),
                       header.comment.begin() + static_cast<std::ptrdiff_t>(HIS_HEADER_SIZE));
  header.comment.back() = '\0';
  if (!header_fits_place(index, *place, header)) {
    header.comment.clear();
    return SourceStatus::CHANGED;
  }
  return SourceStatus::OK;
}

SourceStatus read_frame_pixel_data(const ByteSource& source, const FrameIndex& index,
                                   std::uint64_t frame, std::span<std::byte> data) {
  const std::optional<FramePlace> place = frame_place(index, frame);
  if (!place) {
    return SourceStatus::NO_SUCH_FRAME;
  }
  if (static_cast<std::uint64_t>(place->pixel_bytes) != data.size()) {
    return SourceStatus::BUFFER_SIZE;
  }
  return read_source(source, place->pixel_offset, data) ? SourceStatus::OK
                                                        : SourceStatus::READ_ERROR;
}

SourceStatus read_frame_values(const ByteSource& source, const FrameIndex& index,
                               std::uint64_t frame, RowRange rows, std::span<std::uint16_t> values,
                               ValueScratch& scratch) {
  const std::optional<FramePlace> place = frame_place(index, frame);
  if (!place) {
    return SourceStatus::NO_SUCH_FRAME;
  }
  return read_placed_values(source, *place, *index.shape, index.encoding, rows, values, scratch);
}

FramePlace walked_frame_place(const WalkedFrame& frame) {
  FramePlace place;
  place.header_offset = frame.offset;
  place.pixel_offset = pixel_data_offset(frame);
  place.comment_length = comment_length(frame.header);
  place.pixel_bytes = pixel_data_bytes(frame_shape(frame.header));
  return place;
}

SourceStatus read_placed_values(const ByteSource& source, const FramePlace& place,
                                const FrameShape& shape, Encoding encoding, RowRange rows,
                                std::span<std::uint16_t> values, ValueScratch& scratch) {
  const std::optional<std::int64_t> count = rows_of_shape(shape, rows);
  if (!count) {
    return SourceStatus::BAD_ROWS;
  }
  if (static_cast<std::uint64_t>(*count) != values.size()) {
    return SourceStatus::BUFFER_SIZE;
  }
  const std::int64_t first = rows.first * shape.width;
  switch (encoding) {
    case Encoding::BITS16:
      return read_16bit_values(source, place, first, values);
    case Encoding::BITS12:
      return read_12bit_values(source, place, pixel_count(shape), first, values, scratch);
  }
  return SourceStatus::OK;
}

void widen_pixels(Encoding encoding, std::span<const std::uint8_t> bytes, std::int64_t first,
                  std::span<std::uint16_t> values) {
  if (values.empty()) {
    return;
  }
  switch (encoding) {
    case Encoding::BITS16:
      std::memcpy(values.data(), bytes.data(), values.size_bytes());
      break;
    case Encoding::BITS12:
      widen_12bit(bytes, first, values);
      break;
  }
  swap_file_order(values);
}

std::int64_t pixel_span_start(Encoding encoding, std::int64_t first) {
  switch (encoding) {
    case Encoding::BITS16:
      return 2 * first;
    case Encoding::BITS12:
      return first / 2 * 3;
  }
  return 0;
}

std::int64_t pixel_span_bytes(Encoding encoding, std::int64_t first, std::int64_t count,
                              std::int64_t total_pixels) {
  if (count == 0) {
    return 0;
  }
  switch (encoding) {
    case Encoding::BITS16:
      return 2 * count;
    case Encoding::BITS12:
      return std::min(3 * total_pixels / 2, (first + count + 1) / 2 * 3) - first / 2 * 3;
  }
  return 0;
}

void swap_file_order(std::span<std::uint16_t> values) {
  if constexpr (std::endian::native == std::endian::big) {
    std::transform(values.begin(), values.end(), values.begin(), from_file_order);
  }
}
