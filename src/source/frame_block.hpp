// Consecutive frames of the index read with one read, for a reader that takes many small frames
// one after the other: a read each costs more than the frames' bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "his/his_header.hpp"
#include "platform/frame_buffer.hpp"
#include "source/byte_source.hpp"
#include "source/frame_index.hpp"
#include "source/source_status.hpp"

// Whole frames [first, first + count) of one run, as the file has them: headers, comments and
// pixel data.
struct FrameBlock {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::int64_t offset = 0;  // of the first frame's header in the file
  std::int64_t stride = 0;
  FrameVector<std::uint8_t> bytes;
};

// The end of the frames a block read at `first` holds: those before `end` that lie in first's run
// and take at most max_bytes together, and first itself whatever its size. `first` is one of the
// index's whole frames.
[[nodiscard]] std::uint64_t block_end(const FrameIndex& index, std::uint64_t first,
                                      std::uint64_t end, std::int64_t max_bytes);

// Reads frames [first, end) of one run into block: OK, NO_SUCH_FRAME when they are not all of one
// run of the index's whole frames, NO_MEMORY or READ_ERROR (the block then holds no frame).
[[nodiscard]] SourceStatus read_frame_block(const ByteSource& source, const FrameIndex& index,
                                            std::uint64_t first, std::uint64_t end,
                                            FrameBlock& block);

[[nodiscard]] bool block_holds(const FrameBlock& block, std::uint64_t frame);

// Takes a frame the block holds: its header and comment into header, as read_frame_header gives
// them (CHANGED when they are no longer those the index was made from), and its pixel data into
// data, which must hold exactly pixel_data_bytes of the index's shape (BUFFER_SIZE otherwise).
[[nodiscard]] SourceStatus take_block_frame(const FrameIndex& index, const FrameBlock& block,
                                            std::uint64_t frame, HIS_Header& header,
                                            std::span<std::byte> data);
