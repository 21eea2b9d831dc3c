// Output files of quorvel-info by UTF-8 names, which Windows takes as UTF-16.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file_ptr.hpp"

// The path named by UTF-8 text, on every platform.
[[nodiscard]] std::filesystem::path path_from_utf8(const std::string& text);

enum class DestinationKind {
  ABSENT,        // nothing has the name yet
  REGULAR_FILE,  // a file that a new file may replace
  OTHER,         // a device, FIFO, folder or anything else that is written into, never replaced
};

// What an output's name reaches once its symbolic links are followed.
struct Destination {
  DestinationKind kind = DestinationKind::ABSENT;
  // For ABSENT and REGULAR_FILE the name with its links followed, so that a file put there leaves
  // the links as they are; for OTHER the name itself.
  std::filesystem::path path;
};

[[nodiscard]] Destination find_destination(const std::filesystem::path& name);

// Opens name for writing in binary mode as a plain fopen "wb" does; null when it cannot be
// opened, with errno telling why.
[[nodiscard]] FilePtr open_for_writing(const std::filesystem::path& name);

// Creates name for writing in binary mode, failing (errno EEXIST) when anything has that name
// already; its permissions are those of any new file (0666 less the umask on POSIX). Null when it
// cannot be created, with errno telling why, and then nothing is left under the name.
[[nodiscard]] FilePtr create_new_file(const std::filesystem::path& name);

// Whether the program may open the existing name for writing; errno tells why not.
[[nodiscard]] bool may_write(const std::filesystem::path& name);

// The program's process number, to keep its temporary names apart from another run's.
[[nodiscard]] unsigned long process_number();
