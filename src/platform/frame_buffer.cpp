#include "platform/frame_buffer.hpp"

#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
// The huge pages of x86-64 and aarch64 Linux; where they are larger or missing, the buffer is only
// aligned more than it needs.
constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20U;

bool on_huge_pages(std::size_t bytes) {
  return bytes >= HUGE_PAGE_BYTES;
}
#endif

}  // namespace

void* allocate_frame_memory(std::size_t bytes) {
#ifdef __linux__
  if (on_huge_pages(bytes)) {
    void* memory = nullptr;
    if (posix_memalign(&memory, HUGE_PAGE_BYTES, bytes) != 0) {
      throw std::bad_alloc();
    }
    // Only a hint: without huge pages the buffer works the same.
    (void)madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
  }
#endif
  return ::operator new(bytes);
}

void free_frame_memory(void* memory, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef __linux__
  if (on_huge_pages(bytes)) {
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc): posix_memalign's memory.
    return;
  }
#endif
  ::operator delete(memory);
}
