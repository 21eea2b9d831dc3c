// How much memory the split run holds for one frame, and how much a build lets it hold.
#pragma once

#include <algorithm>
#include <cstddef>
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

// With workers, each frame between the reader and its finished image holds a read buffer of its
// own: one for each worker's image, one for the frame being read, and one more so that a worker
// finishing its image finds the next frame read already. Small frames are kept in flight by the
// dozen, so that handing them over costs the threads little waiting, while they take at most this
// much memory together.
inline constexpr std::int64_t SMALL_FRAMES_MEMORY = std::int64_t{16} << 20U;
inline constexpr std::int64_t MAX_FRAMES_IN_FLIGHT = 64;
// Frames beyond the first are held only while all of them together take at most 1 GiB: a larger
// frame is written as without workers, one at a time, rather than several of them pushing a
// machine into swapping or a 32-bit build out of address space.
inline constexpr std::int64_t FRAMES_IN_FLIGHT_MEMORY_LIMIT = std::int64_t{1} << 30;

// Frames the split run holds at once with `workers` threads writing images, when each frame's
// buffers take frame_bytes: one without workers; else two more than workers, more while they are
// small, and never more than FRAMES_IN_FLIGHT_MEMORY_LIMIT allows beyond the first.
[[nodiscard]] constexpr std::size_t frames_in_flight(unsigned workers, std::int64_t frame_bytes) {
  if (workers == 0) {
    return 1;
  }
  const std::int64_t bytes = std::max<std::int64_t>(frame_bytes, 1);
  const std::int64_t wanted = std::max(std::int64_t{workers} + 2,
                                       std::min(SMALL_FRAMES_MEMORY / bytes, MAX_FRAMES_IN_FLIGHT));
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(FRAMES_IN_FLIGHT_MEMORY_LIMIT / bytes, 1, wanted));
}
