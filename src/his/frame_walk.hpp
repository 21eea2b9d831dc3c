// Walking the frames of a HIS file by their headers alone: each header is read, the comment and
// pixel data are sought over, and what stands at each frame's place is classified, so that a file
// of any length is checked without reading its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "his/his_header.hpp"

// A frame of the walk. The walk ends at the first status other than WHOLE; it never meets the
// statuses of reading a comment or opening a file.
struct WalkedFrame {
  std::uint64_t number = 0;       // counting from 1
  std::int64_t offset = 0;        // of the frame's first byte in the file
  std::int64_t bytes_to_end = 0;  // from offset to the end of the file
  FrameStatus status = FrameStatus::WHOLE;
  // The 64 header bytes (no comment) when the file holds them all and they start with "IM"
  // (header_read); otherwise what there is, zero-filled.
  HIS_Header header;
  bool header_read = false;
  // Header, comment and pixel data, when the header tells them (WHOLE, CUT_COMMENT, CUT_PIXELS).
  std::int64_t size = 0;
  // Bytes the frame lacks (CUT_HEADER, CUT_COMMENT, CUT_PIXELS).
  std::int64_t missing = 0;
  // The failing field (NEGATIVE_FIELD, SHAPE_CHANGE; the type for UNKNOWN_TYPE).
  FieldValue field{};
  // The encoding of a WHOLE frame, or of one cut in its comment or pixel data.
  Encoding encoding = Encoding::BITS16;
};

struct FrameWalk {
  std::FILE* stream = nullptr;
  std::int64_t file_size = 0;
  std::int64_t position = 0;  // where the next frame starts
  std::uint64_t frames_whole = 0;
  std::optional<FrameShape> first_shape;
  bool ended = false;
};

// A walk over stream from its start, or nullopt when the stream cannot tell its length (a pipe).
[[nodiscard]] std::optional<FrameWalk> start_walk(std::FILE* stream);

// Reads the header at the walk's position and classifies the frame there; nullopt once the walk
// has ended: at the end of the file, or after a frame that was not WHOLE. After a WHOLE frame the
// walk points at the next one and the stream stands right after this frame's header, so its
// comment (read_comment) or pixel data (read_pixel_data) may be read before the next call.
[[nodiscard]] std::optional<WalkedFrame> walk_next(FrameWalk& walk);

// The bytes of a header at the walk's position that the file holds: 64, or fewer at its end.
[[nodiscard]] std::size_t header_bytes_present(const FrameWalk& walk);

// walk_next for a caller that has read the file's bytes at the walk's position: head holds at
// least header_bytes_present of them. The stream is not used.
[[nodiscard]] std::optional<WalkedFrame> walk_next_in(FrameWalk& walk,
                                                      std::span<const std::byte> head);

// Reads the pixel data of a WHOLE frame of the walk into data, which must hold exactly
// pixel_data_bytes of its shape: 16-bit values as the file has them (little-endian) or packed
// 12-bit bytes. Returns false when they cannot be read.
[[nodiscard]] bool read_pixel_data(const FrameWalk& walk, const WalkedFrame& frame,
                                   std::span<std::byte> data);

// Reads data.size() bytes of a WHOLE frame's pixel data, starting `from` bytes into them, so that
// a frame of any size can be taken in pieces. The caller keeps from + data.size() within the
// frame's pixel_data_bytes. Returns false when they cannot be read.
[[nodiscard]] bool read_pixel_bytes(const FrameWalk& walk, const WalkedFrame& frame,
                                    std::int64_t from, std::span<std::byte> data);

// Where a frame's pixel data start in the file: after its header and comment.
[[nodiscard]] std::int64_t pixel_data_offset(const WalkedFrame& frame);
