#include "platform/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/temporary_files.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <memory>
#include <type_traits>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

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
  fs::path path;
};

#ifdef _WIN32

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// The name the system reached through any links to the open file, or nullopt when it cannot tell.
std::optional<fs::path> final_name(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  // A name too long for the buffer comes back as the length it needs, its terminator included.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(
        file, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      return std::nullopt;
    }
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name);
    }
    name.resize(length);
  }
  return std::nullopt;
}

// The file is opened for no access at all, which links, devices (NUL, CON) and pipes allow; its
// handle tells what it is.
Destination find_destination(const fs::path& name) {
  const Handle file(CreateFileW(name.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing folder shows when the new file is created in it. A link that leads nowhere is
    // there all the same, with attributes of its own: it is written through, never replaced.
    const bool absent = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
                        GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES;
    return {absent ? DestinationKind::ABSENT : DestinationKind::OTHER, name};
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(file.get(), &information) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {DestinationKind::OTHER, name};
  }
  return {DestinationKind::REGULAR_FILE, final_name(file.get()).value_or(name)};
}

// errno for the reasons a new file cannot be created, EIO for any other.
int errno_of_system_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// Creates name for writing (and reading back, as a TIFF writer does) in binary mode, failing (errno
// EEXIST) when anything has that name already; its permissions are those of any new file. Null when
// it cannot be created, with errno telling why, and then nothing is left under the name. Others may
// delete it while it is open: an ending at once removes it so, and the system takes it away as the
// process ends.
FilePtr create_new_file(const fs::path& name) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_of_system_error(GetLastError());
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (descriptor < 0) {
    const int error = errno;
    CloseHandle(file);
    _wremove(name.c_str());
    errno = error;
    return nullptr;
  }
  FilePtr stream(_fdopen(descriptor, "w+b"));
  if (!stream) {
    const int error = errno;
    _close(descriptor);
    _wremove(name.c_str());
    errno = error;
  }
  return stream;
}

// The program's process number, to keep its temporary names apart from another run's.
unsigned long process_number() {
  return GetCurrentProcessId();
}

#else

// As many links as Linux follows in one name; a longer chain is left for the open to refuse.
constexpr int MAX_LINKS = 40;

// The links of /proc (/dev/stdout and /dev/fd/N lead to /proc/self/fd/N) are the kernel's: their
// text describes an open file (pipe:[N], a file since deleted) rather than naming one, and only an
// open through them reaches it.
bool is_kernel_link(const fs::path& name) {
  std::error_code error;
  const fs::path folder = fs::canonical(name.has_parent_path() ? name.parent_path() : ".", error);
  return !error && folder.native().starts_with("/proc/");
}

// Where a name's links lead, and what stands there when the walk ended at a name that is no link
// (none where it stopped at a link, or the name could not be looked at).
struct Followed {
  fs::path name;
  fs::file_type type = fs::file_type::none;
};

// The name each link leads to in turn, a relative link read from its own folder; the name itself
// when it is no link. Nullopt where the way leads through a link of the kernel's.
std::optional<Followed> follow_links(fs::path name) {
  for (int link = 0; link < MAX_LINKS; ++link) {
    std::error_code error;
    const fs::file_status own = fs::symlink_status(name, error);
    if (!fs::is_symlink(own)) {
      return Followed{name, own.type()};
    }
    if (is_kernel_link(name)) {
      return std::nullopt;
    }
    const fs::path target = fs::read_symlink(name, error);
    if (error) {
      break;
    }
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  return Followed{name};
}

// What an open descriptor stands for (standard output redirected into a file, say) is written into
// as it is: the shell holds that file open, and a new file put in its place would not be the one
// it holds.
Destination find_destination(const fs::path& name) {
  const std::optional<Followed> way = follow_links(name);
  if (!way) {
    return {DestinationKind::OTHER, name};
  }
  // A name that is no link was looked at on the way: a look of its own per output file cost a
  // tenth of the kernel's time for --each of many small frames.
  fs::file_type type = way->type;
  if (type == fs::file_type::none) {
    std::error_code error;
    type = fs::status(way->name, error).type();
  }
  if (type == fs::file_type::not_found) {
    return {DestinationKind::ABSENT, way->name};
  }
  if (type == fs::file_type::regular) {
    return {DestinationKind::REGULAR_FILE, way->name};
  }
  return {DestinationKind::OTHER, name};
}

FilePtr create_new_file(const fs::path& name) {
  // The mode fopen gives a file it creates.
  const int descriptor = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return nullptr;
  }
  FilePtr stream(fdopen(descriptor, "w+b"));
  if (!stream) {
    const int error = errno;
    close(descriptor);
    unlink(name.c_str());
    errno = error;
  }
  return stream;
}

unsigned long process_number() {
  static const auto number = static_cast<unsigned long>(getpid());
  return number;
}

#endif

// Names taken by another run of the same process number, left behind when it was killed, are
// skipped; this many in a row mean something else is wrong.
constexpr int MAX_NAME_ATTEMPTS = 100;

// A name in the destination's folder, so that the move is a rename within one file system; the
// leading dot keeps it out of plain listings while it is written.
fs::path temporary_name(const fs::path& destination, int attempt) {
  const std::string name =
      ".quorvel-" + std::to_string(process_number()) + "-" + std::to_string(attempt) + ".tmp";
  return destination.parent_path() / name;
}

std::string error_text(int error) {
  return std::strerror(error);
}

// The new file is made and its name kept in one step, so that an ending at once finds it.
FilePtr create_kept_file(const fs::path& name) {
  const TemporariesLock held = lock_temporaries();
  FilePtr stream = create_new_file(name);
  if (stream && !keep_temporary(held, name)) {
    stream.reset();
    std::error_code ignored;
    fs::remove(name, ignored);
    errno = ENOMEM;
  }
  return stream;
}

std::optional<std::string> open_beside(const fs::path& destination, Replacement& replacement) {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    const fs::path name = temporary_name(destination, attempt);
    replacement.stream = create_kept_file(name);
    if (replacement.stream) {
      replacement.temporary = name;
      replacement.destination = destination;
      return std::nullopt;
    }
    const int error = last_error();
    if (error != EEXIST) {
      return error_text(error);
    }
  }
  return error_text(EEXIST);
}

void remove_temporary(Replacement& replacement) {
  if (!replacement.temporary.empty()) {
    const TemporariesLock held = lock_temporaries();
    std::error_code ignored;
    fs::remove(replacement.temporary, ignored);
    forget_temporary(held, replacement.temporary);
    replacement.temporary.clear();
  }
}

// Closes the stream and removes the new file: the destination stays as it was.
void abandon(Replacement& replacement) {
  replacement.stream.reset();
  remove_temporary(replacement);
}

// A replaced file keeps its permissions; a new one keeps those it was created with. A file system
// without permissions (FAT) refuses, and the picture is whole all the same.
void keep_permissions(const Replacement& replacement) {
  if (!replacement.replaces_file) {
    return;
  }
  std::error_code error;
  const fs::perms permissions = fs::status(replacement.destination, error).permissions();
  if (!error) {
    fs::permissions(replacement.temporary, permissions & fs::perms::all, error);
  }
}

}  // namespace

#ifdef _WIN32

// The open that fopen "wb" makes, less the emptying, so that the answer is fopen's: the read-only
// attribute, the user's rights and a program that holds the file unshared all count.
bool may_write(const fs::path& name) {
  const Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    errno = EACCES;
    return false;
  }
  return true;
}

#else

bool may_write(const fs::path& name) {
  return access(name.c_str(), W_OK) == 0;
}

#endif

fs::path path_from_utf8(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

namespace {

std::optional<std::string> open_destination(const std::string& utf8_name,
                                            const Destination& destination,
                                            Replacement& replacement) {
  if (destination.kind == DestinationKind::OTHER) {
    replacement.stream = open_in_place(utf8_name);
    if (!replacement.stream) {
      return error_text(last_error());
    }
    return std::nullopt;
  }
  // A file the user may not write stays as it is, as it would under a write into it.
  if (destination.kind == DestinationKind::REGULAR_FILE && !may_write(destination.path)) {
    return error_text(last_error());
  }
  replacement.replaces_file = destination.kind == DestinationKind::REGULAR_FILE;
  return open_beside(destination.path, replacement);
}

}  // namespace

std::optional<std::string> open_replacement(const std::string& utf8_name,
                                            Replacement& replacement) {
  return open_destination(utf8_name, find_destination(path_from_utf8(utf8_name)), replacement);
}

std::optional<std::string> open_replacement_ahead(const std::string& utf8_name,
                                                  Replacement& replacement) {
  const Destination destination = find_destination(path_from_utf8(utf8_name));
  if (destination.kind == DestinationKind::OTHER) {
    return std::nullopt;
  }
  return open_destination(utf8_name, destination, replacement);
}

std::optional<std::string> close_replacement(Replacement& replacement, int write_error) {
  const int finished = finish_stream(std::move(replacement.stream));
  const int error = write_error != 0 ? write_error : finished;
  if (error != 0) {
    remove_temporary(replacement);
    return error_text(error);
  }
  return std::nullopt;
}

std::optional<std::string> place_replacement(Replacement& replacement) {
  if (replacement.temporary.empty()) {
    return std::nullopt;
  }
  keep_permissions(replacement);
  std::error_code moved;
  {
    const TemporariesLock held = lock_temporaries();
    fs::rename(replacement.temporary, replacement.destination, moved);
    if (!moved) {
      forget_temporary(held, replacement.temporary);
      replacement.temporary.clear();
    }
  }
  if (moved) {
    remove_temporary(replacement);
    return moved.message();
  }
  return std::nullopt;
}

std::optional<std::string> finish_replacement(Replacement& replacement, int write_error) {
  std::optional<std::string> failure = close_replacement(replacement, write_error);
  return failure ? failure : place_replacement(replacement);
}

Replacement::Replacement(Replacement&& other) noexcept
    : stream(std::move(other.stream)),
      temporary(std::move(other.temporary)),
      destination(std::move(other.destination)),
      replaces_file(other.replaces_file) {
  other.temporary.clear();
}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    abandon(*this);
    stream = std::move(other.stream);
    temporary = std::move(other.temporary);
    other.temporary.clear();
    destination = std::move(other.destination);
    replaces_file = other.replaces_file;
  }
  return *this;
}

Replacement::~Replacement() {
  abandon(*this);
}
