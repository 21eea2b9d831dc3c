// Buffers for a frame's pixel data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

// Memory of a frame buffer: `bytes` (more than 0) from the system; throws std::bad_alloc when there
// is none. On Linux a buffer of a huge page or more is laid on huge-page boundaries and the kernel
// is asked to back it with huge pages: the first touch of every 4 KiB page costs a page fault, and
// on the virtual machines measured a 6 MiB buffer took 16 ms to fault in that way, against 0.6 ms
// in 2 MiB pages. Elsewhere, and for smaller buffers, it comes from operator new.
[[nodiscard]] void* allocate_frame_memory(std::size_t bytes);

// Gives back memory of allocate_frame_memory, with the same byte count.
void free_frame_memory(void* memory, std::size_t bytes) noexcept;

template <typename T>
struct FrameAllocator {
  using value_type = T;

  FrameAllocator() = default;
  template <typename U>
  explicit FrameAllocator(const FrameAllocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    return static_cast<T*>(allocate_frame_memory(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    free_frame_memory(memory, count * sizeof(T));
  }

  friend bool operator==(const FrameAllocator& /*a*/, const FrameAllocator& /*b*/) noexcept {
    return true;
  }
};

// A frame's pixel data: 16-bit values or packed 12-bit bytes.
template <typename T>
using FrameVector = std::vector<T, FrameAllocator<T>>;
