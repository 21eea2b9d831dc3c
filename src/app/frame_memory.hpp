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

// Threads share a split up to this many: what bounds it is the kernel's work for the images
// (allocating and filling page-cache pages, creating files), and on the 2-core machine it was
// measured on a third thread gave nothing over two; with four, the run holds at most four frames.
inline constexpr unsigned MAX_SPLIT_THREADS = 4;
// Each thread holds a frame of its own, and all of them together at most 1 GiB: more threads would
// push a machine into swapping, or a 32-bit build out of address space, for little gain.
inline constexpr std::int64_t SPLIT_THREADS_MEMORY_LIMIT = std::int64_t{1} << 30;

// Threads for a split on `cores` usable cores when each thread's frame buffers take frame_bytes:
// one per core up to MAX_SPLIT_THREADS, fewer when their frames would take more than
// SPLIT_THREADS_MEMORY_LIMIT together, and always at least one.
[[nodiscard]] constexpr unsigned split_threads(unsigned cores, std::int64_t frame_bytes) {
  const std::int64_t fitting = SPLIT_THREADS_MEMORY_LIMIT / std::max<std::int64_t>(frame_bytes, 1);
  return static_cast<unsigned>(
      std::clamp<std::int64_t>(fitting, 1, std::clamp(cores, 1U, MAX_SPLIT_THREADS)));
}
