// One frame of the index: its header and comment, its pixel data as the file has them, and its
// values widened to 16 bits, whole or a range of its rows, into the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "his/frame_walk.hpp"
#include "his/his_header.hpp"
#include "platform/frame_buffer.hpp"
#include "source/byte_source.hpp"
#include "source/frame_index.hpp"
#include "source/source_status.hpp"

// Rows first to first + count - 1 of a frame, from its top.
struct RowRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

[[nodiscard]] RowRange all_rows(const FrameIndex& index);

// Values in rows of a frame of the index (width x count); nullopt for rows outside its height.
[[nodiscard]] std::optional<std::int64_t> row_values(const FrameIndex& index, RowRange rows);

// Whether header (its 64 bytes), read again, is still that of a whole frame of the index's shape
// and of the place's size.
[[nodiscard]] bool header_fits_place(const FrameIndex& index, const FramePlace& place,
                                     const HIS_Header& header);

// Reads frame's header and comment into header (the comment zero-terminated, as read_comment
// leaves it), and checks that they are still those of a whole frame of the index's shape and of
// its place's size: CHANGED when the file no longer holds them.
[[nodiscard]] SourceStatus read_frame_header(const ByteSource& source, const FrameIndex& index,
                                             std::uint64_t frame, HIS_Header& header);

// Reads frame's pixel data as the file has them (16-bit little-endian values or packed 12-bit
// bytes) into data, which must hold exactly the place's pixel_bytes.
[[nodiscard]] SourceStatus read_frame_pixel_data(const ByteSource& source, const FrameIndex& index,
                                                 std::uint64_t frame, std::span<std::byte> data);

// Memory that a reader of values keeps from frame to frame: the packed bytes read before they are
// widened. Read functions size it themselves.
struct ValueScratch {
  FrameVector<std::uint8_t> bytes;
};

// Reads the values of frame's rows into values (row_values of them), as quorvel widens them, in
// this machine's byte order: only the bytes of those rows are read, and 12-bit rows that start or
// end inside a pair of pixels get exactly the values of the whole frame.
[[nodiscard]] SourceStatus read_frame_values(const ByteSource& source, const FrameIndex& index,
                                             std::uint64_t frame, RowRange rows,
                                             std::span<std::uint16_t> values,
                                             ValueScratch& scratch);

// The place of a whole frame of a header walk, for a reader that walks the headers itself.
[[nodiscard]] FramePlace walked_frame_place(const WalkedFrame& frame);

// read_frame_values for a frame the caller has placed, of this shape and encoding.
[[nodiscard]] SourceStatus read_placed_values(const ByteSource& source, const FramePlace& place,
                                              const FrameShape& shape, Encoding encoding,
                                              RowRange rows, std::span<std::uint16_t> values,
                                              ValueScratch& scratch);

// The values of pixels [first, first + values.size()) of a frame of this encoding, in this
// machine's byte order, from the frame's pixel data from pixel_span_start on: `bytes` holds the
// pixel_span_bytes of them. For readers that already hold the bytes, as a block of small frames.
void widen_pixels(Encoding encoding, std::span<const std::uint8_t> bytes, std::int64_t first,
                  std::span<std::uint16_t> values);

// Where the pixel data of pixels [first, first + count) of a frame of total_pixels start (for
// 12-bit data, the triplet of the first pixel's pair), and how many bytes they take: up to the
// end of the last pixel's triplet, or of the frame's data where an odd pixel count cuts it.
[[nodiscard]] std::int64_t pixel_span_start(Encoding encoding, std::int64_t first);
[[nodiscard]] std::int64_t pixel_span_bytes(Encoding encoding, std::int64_t first,
                                            std::int64_t count, std::int64_t total_pixels);

// Turns values between the file's byte order (little-endian) and this machine's, either way: the
// same swap of their bytes on a big-endian machine, nothing on a little-endian one.
void swap_file_order(std::span<std::uint16_t> values);
