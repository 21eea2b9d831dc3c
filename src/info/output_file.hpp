// Output files that never leave a half-written file under their name, nor remove what they did not
// create.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_ptr.hpp"

// A file on its way to its name. A file, or a name that nothing has yet, gets a new file beside
// it that takes the name only once it is whole; symbolic links on the way are followed, so that
// they stay and their target is replaced. A device or FIFO is written into as it is.
struct OutputFile {
  FilePtr stream;
  std::filesystem::path temporary;    // the new file; empty when the stream writes into the name
  std::filesystem::path destination;  // what the new file replaces
};

// errno after a call that failed; EIO where the runtime left it unset, so that a failure never
// reads as success.
[[nodiscard]] int last_error();

// Opens the output for the UTF-8 name. Returns why it cannot, or nullopt when output is ready.
[[nodiscard]] std::optional<std::string> open_output(const std::string& utf8_name,
                                                     OutputFile& output);

// Flushes and closes the stream, all of it checked, and moves a new file onto its destination;
// write_error is the errno of a write that failed before (0 for none). Returns why the output is
// not whole under its name, or nullopt; on failure the new file is gone and the destination is
// as it was (a device keeps what reached it).
[[nodiscard]] std::optional<std::string> finish_output(OutputFile& output, int write_error);

// Closes the stream and removes the new file: the destination stays as it was.
void abandon_output(OutputFile& output);
