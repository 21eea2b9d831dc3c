// Many frames of the index into one array of values, on every core.
#pragma once

#include <cstdint>
#include <span>

#include "source/byte_source.hpp"
#include "source/frame_index.hpp"
#include "source/frame_values.hpp"
#include "source/source_status.hpp"

// How a read of many frames ended: OK, or the status of the first frame of the list that failed,
// with its place in the list and its number.
struct BulkResult {
  SourceStatus status = SourceStatus::OK;
  std::uint64_t position = 0;
  std::uint64_t frame = 0;
};

// Reads rows of each frame of the list into consecutive slots of values (row_values of them a
// frame, in the list's order), on up to `threads` threads through the ordered run, the calling
// thread among them; consecutive small frames of one run are read a block at a time. Stops at the
// first frame that fails; values of the frames from it on are left in any state. BAD_ROWS,
// BUFFER_SIZE or NO_SUCH_FRAME are told before anything is read. The caller may run it without
// holding any lock of its own: it touches nothing but its arguments.
[[nodiscard]] BulkResult read_frames_values(const ByteSource& source, const FrameIndex& index,
                                            std::span<const std::uint64_t> frames, RowRange rows,
                                            std::span<std::uint16_t> values, unsigned threads);
