// Allocation that reports failure as a status instead of an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

// Resizes buffer to count elements; returns false, leaving it as it was, when count is negative,
// when count elements cannot be addressed on this build (a 32-bit one has less than 2 GiB for one
// object), or when memory runs out.
template <typename T, typename Allocator>
[[nodiscard]] bool try_resize(std::vector<T, Allocator>& buffer, std::int64_t count) noexcept {
  if (count < 0 || static_cast<std::uint64_t>(count) > buffer.max_size()) {
    return false;
  }
  try {
    buffer.resize(static_cast<std::size_t>(count));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Reserves room for count elements; returns false, leaving the buffer as it was, when they cannot
// be had. Room reserved and not yet used costs address space, not memory.
template <typename T, typename Allocator>
[[nodiscard]] bool try_reserve(std::vector<T, Allocator>& buffer, std::uint64_t count) noexcept {
  if (count > buffer.max_size()) {
    return false;
  }
  try {
    buffer.reserve(static_cast<std::size_t>(count));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}
