// Output files that may be written ahead of their turn: names that reach nothing but a file of
// their own.
#pragma once

#include <cstdint>
#include <cstdio>

// Tells a file apart from any other that may later stand under its name: its volume and index,
// or (POSIX) that the open created it, which makes whatever plain file of one link stands under
// the name later the run's own.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool created = false;
};

// Opens name for writing, emptied, only when writing there can change nothing but that one file:
// the name is absent (the file is created) or is a regular file with a single link that is no
// symbolic link. Returns null for any other name (a symbolic link, a hard link, a FIFO, a device, a
// directory, a name that cannot be opened), having left it as it was; a FIFO or a device is not
// even opened. The caller closes the stream; identity is that of the file opened.
[[nodiscard]] std::FILE* open_plain_file(const char* name, FileIdentity& identity);

// Removes name when it is still the file of identity; anything else under the name stays.
void remove_plain_file(const char* name, const FileIdentity& identity);
