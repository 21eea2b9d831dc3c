/*
 * Fills a buffer from an offset of a file that a stream already has open. Windows reads through a
 * second handle, other systems through the stream's own descriptor. Either way a short read moves
 * offset and buffer on together, until the buffer is full or no more can be read.
 */
#include "platform/positional_read.hpp"

#include <algorithm>
#include <limits>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#endif

#ifdef _WIN32

void PositionalHandleCloser::operator()(void* handle) const noexcept {
  CloseHandle(handle);
}

std::optional<PositionalFile> open_positional(std::FILE* stream) {
  const intptr_t own = _get_osfhandle(_fileno(stream));
  if (own == -1) {
    return std::nullopt;
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the system's handle, as the system gives it
  HANDLE reopened = ReOpenFile(reinterpret_cast<HANDLE>(own), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (reopened == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  return PositionalFile{std::unique_ptr<void, PositionalHandleCloser>(reopened)};
}

bool read_at(const PositionalFile& file, std::int64_t offset, std::span<std::byte> data) {
  while (!data.empty()) {
    OVERLAPPED at{};
    // The offset goes in as two 32-bit halves: 0x140000000 becomes Offset 0x40000000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32U);
    // A DWORD cannot hold every size_t, so one call asks for at most 1 GiB; 2.5 GiB takes at least
    // three.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(data.size(), DWORD{1} << 30U));
    DWORD got = 0;
    if (ReadFile(file.handle.get(), data.data(), wanted, &got, &at) == 0 || got == 0) {
      return false;
    }
    offset += got;
    data = data.subspan(got);
  }
  return true;
}

#else

std::optional<PositionalFile> open_positional(std::FILE* stream) {
  const int descriptor = fileno(stream);
  if (descriptor < 0) {
    return std::nullopt;
  }
  // The descriptor is borrowed, so the stream must stay open while reads go on.
  return PositionalFile{descriptor};
}

bool read_at(const PositionalFile& file, std::int64_t offset, std::span<std::byte> data) {
  while (!data.empty()) {
    const std::size_t wanted =
        std::min<std::size_t>(data.size(), std::numeric_limits<ssize_t>::max());
    const ssize_t got = pread(file.descriptor, data.data(), wanted, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Zero is the end of the file; bytes from earlier turns stay in the buffer.
    if (got <= 0) {
      return false;
    }
    offset += got;
    data = data.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

#endif
