// What a fuzz target does when a property fails: abort, so libFuzzer keeps the input and the
// replay of a corpus fails, in a release build too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/file_ptr.hpp"

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// A stream over the bytes, for the readers that read a FILE*: a stream on the memory itself where
// the C library has fmemopen (which wants it writable even for reading), a temporary file on
// Windows, where it has none. The bytes must outlive the stream.
inline FilePtr memory_stream(std::vector<std::uint8_t>& bytes) {
#ifdef _WIN32
  FilePtr stream(std::tmpfile());
  FUZZ_CHECK(stream != nullptr);
  FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), stream.get()) == bytes.size());
  FUZZ_CHECK(std::fflush(stream.get()) == 0);
  std::rewind(stream.get());
#else
  // No bytes are read at a buffer of its own, as an empty vector may have none.
  static std::uint8_t none = 0;
  FilePtr stream(fmemopen(bytes.empty() ? &none : bytes.data(), bytes.size(), "rb"));
  FUZZ_CHECK(stream != nullptr);
#endif
  return stream;
}
