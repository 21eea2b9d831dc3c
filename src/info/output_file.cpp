#include "info/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "info/platform.hpp"

namespace fs = std::filesystem;

namespace {

// Names taken by another run of the same process number, left behind when it was killed, are
// skipped; this many in a row mean something else is wrong.
constexpr int MAX_NAME_ATTEMPTS = 100;

// A name in the destination's folder, so that the move is a rename within one file system; the
// leading dot keeps it out of plain listings while it is written.
fs::path temporary_name(const fs::path& destination, int attempt) {
  const std::string name =
      ".quorvel-info-" + std::to_string(process_number()) + "-" + std::to_string(attempt) + ".tmp";
  return destination.parent_path() / name;
}

std::string error_text(int error) {
  return std::strerror(error);
}

std::optional<std::string> open_beside(const fs::path& destination, OutputFile& output) {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    const fs::path name = temporary_name(destination, attempt);
    output.stream = create_new_file(name);
    if (output.stream) {
      output.temporary = name;
      output.destination = destination;
      return std::nullopt;
    }
    const int error = last_error();
    if (error != EEXIST) {
      return error_text(error);
    }
  }
  return error_text(EEXIST);
}

void remove_temporary(OutputFile& output) {
  if (!output.temporary.empty()) {
    std::error_code ignored;
    fs::remove(output.temporary, ignored);
    output.temporary.clear();
  }
}

// A replaced file keeps its permissions; a new one keeps those it was created with. A file system
// without permissions (FAT) refuses, and the picture is whole all the same.
void keep_permissions(const OutputFile& output) {
  std::error_code error;
  const fs::perms permissions = fs::status(output.destination, error).permissions();
  if (!error) {
    fs::permissions(output.temporary, permissions & fs::perms::all, error);
  }
}

}  // namespace

int last_error() {
  return errno != 0 ? errno : EIO;
}

std::optional<std::string> open_output(const std::string& utf8_name, OutputFile& output) {
  const fs::path name = path_from_utf8(utf8_name);
  const Destination destination = find_destination(name);
  if (destination.kind == DestinationKind::OTHER) {
    output.stream = open_for_writing(name);
    if (!output.stream) {
      return error_text(last_error());
    }
    return std::nullopt;
  }
  // A file the user may not write stays as it is, as it would under a write into it.
  if (destination.kind == DestinationKind::REGULAR_FILE && !may_write(destination.path)) {
    return error_text(last_error());
  }
  return open_beside(destination.path, output);
}

std::optional<std::string> finish_output(OutputFile& output, int write_error) {
  std::FILE* stream = output.stream.get();
  // Under wine the runtime's close reports success although its flush failed: the flush and the
  // error flag are asked first.
  int error = write_error;
  if (error == 0 && (std::fflush(stream) != 0 || std::ferror(stream) != 0)) {
    error = last_error();
  }
  if (std::fclose(output.stream.release()) != 0 && error == 0) {
    error = last_error();
  }
  if (error != 0) {
    remove_temporary(output);
    return error_text(error);
  }
  if (output.temporary.empty()) {
    return std::nullopt;
  }
  keep_permissions(output);
  std::error_code moved;
  fs::rename(output.temporary, output.destination, moved);
  if (moved) {
    remove_temporary(output);
    return moved.message();
  }
  output.temporary.clear();
  return std::nullopt;
}

void abandon_output(OutputFile& output) {
  output.stream.reset();
  remove_temporary(output);
}
