// The bytes of a HIS file, read at offsets by any number of threads at once: an open file, read
// by position, or bytes in memory (fuzzing, tests, a caller that has the file mapped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "platform/file_ptr.hpp"
#include "platform/positional_read.hpp"
#include "source/source_status.hpp"

// Either a file (positional) or memory; size is the file's length or memory's size. It owns
// nothing but, on Windows, the handle of its positional reads: the stream or memory it reads must
// outlive it.
struct ByteSource {
  std::optional<PositionalFile> positional;
  std::span<const std::byte> memory;
  std::int64_t size = 0;
};

// A file opened by its name, and the reads at its offsets.
struct SourceFile {
  FilePtr stream;
  ByteSource bytes;
};

// Opens path (UTF-8 on Windows) and measures it: OK, CANNOT_OPEN, NOT_A_FILE (a pipe, FIFO or
// device), or READ_ERROR when it cannot be measured or read at offsets.
[[nodiscard]] SourceStatus open_source_file(const char* path, SourceFile& file);

// Reads of an open stream at offsets, from its start to its end as it is now; nullopt for a
// stream that cannot be measured or read at offsets. The stream's own position is left alone.
[[nodiscard]] std::optional<ByteSource> stream_source(std::FILE* stream);

[[nodiscard]] ByteSource memory_source(std::span<const std::byte> bytes);

// Reads data.size() bytes at offset; false, with data in any state, when any of them lie outside
// the source or cannot be read.
[[nodiscard]] bool read_source(const ByteSource& source, std::int64_t offset,
                               std::span<std::byte> data);
