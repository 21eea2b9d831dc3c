// How much memory the split run holds for one frame, and how much a build lets it hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "his/his_header.hpp"

// A 32-bit program has at most 4 GiB of address space, and often only 2 GiB (Windows without
// large-address-aware, or a 32-bit Windows) or 3 GiB (a 32-bit Linux kernel), shared with its
// code, libraries, heap and stack. Half of the smallest of these, 1 GiB, is what a frame's buffers
// may take together: that is still a 16-bit frame of 23170 x 23170 pixels or a 12-bit one of
// 26754 x 26754, far beyond any detector, while a larger frame would be refused by an allocator
// on one machine and not on the next. A 64-bit build sets no limit of its own.
inline constexpr std::int64_t FRAME_MEMORY_LIMIT_32BIT = std::int64_t{1} << 30;
inline constexpr std::int64_t FRAME_MEMORY_LIMIT =
    sizeof(void*) < 8 ? FRAME_MEMORY_LIMIT_32BIT : std::numeric_limits<std::int64_t>::max();

// Bytes the split run holds for frames of this shape when its read buffer has room for
// held_units units. That buffer is all a frame needs: 16-bit values are written straight from it,
// and 12-bit data are widened a small fixed chunk at a time as the image is written.
[[nodiscard]] constexpr std::int64_t split_buffer_bytes(const FrameShape& shape,
                                                        std::int64_t held_units) {
  return held_units * read_unit_bytes(shape.type);
}
