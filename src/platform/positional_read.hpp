// Reads at an offset of an open file that leave its stream where it stands, so that threads read
// side by side while another walks the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#ifdef _WIN32
// A handle of its own on the stream's file: a read at an offset moves a Windows handle's file
// pointer, which the stream's own handle must keep.
struct PositionalHandleCloser {
  void operator()(void* handle) const noexcept;
};
struct PositionalFile {
  std::unique_ptr<void, PositionalHandleCloser> handle;
};
#else
// The stream's descriptor, which a read at an offset leaves where it stands.
struct PositionalFile {
  int descriptor = -1;
};
#endif

// Positional reads of the stream's file, or nullopt when the system gives none.
[[nodiscard]] std::optional<PositionalFile> open_positional(std::FILE* stream);

// Reads data.size() bytes at offset; false when the file ends before them or a read fails.
[[nodiscard]] bool read_at(const PositionalFile& file, std::int64_t offset,
                           std::span<std::byte> data);
