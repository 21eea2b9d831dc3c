#include "info/platform.hpp"

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <type_traits>
#else
#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#endif

namespace fs = std::filesystem;

fs::path path_from_utf8(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

#ifdef _WIN32

namespace {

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

}  // namespace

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

FilePtr open_for_writing(const fs::path& name) {
  return FilePtr(_wfopen(name.c_str(), L"wb"));
}

FilePtr create_new_file(const fs::path& name) {
  const int descriptor =
      _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
             _S_IREAD | _S_IWRITE);
  if (descriptor < 0) {
    return nullptr;
  }
  FilePtr stream(_fdopen(descriptor, "wb"));
  if (!stream) {
    const int error = errno;
    _close(descriptor);
    _wremove(name.c_str());
    errno = error;
  }
  return stream;
}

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

unsigned long process_number() {
  return GetCurrentProcessId();
}

#else

namespace {

// As many links as Linux follows in one name; a longer chain is left for the open to refuse.
constexpr int MAX_LINKS = 40;

// The name each link leads to in turn, a relative link read from its own folder; the name itself
// when it is no link.
fs::path follow_links(fs::path name) {
  for (int link = 0; link < MAX_LINKS; ++link) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(name, error))) {
      break;
    }
    const fs::path target = fs::read_symlink(name, error);
    if (error) {
      break;
    }
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  return name;
}

}  // namespace

Destination find_destination(const fs::path& name) {
  const fs::path followed = follow_links(name);
  std::error_code error;
  const fs::file_type type = fs::status(followed, error).type();
  if (type == fs::file_type::not_found) {
    return {DestinationKind::ABSENT, followed};
  }
  if (type == fs::file_type::regular) {
    return {DestinationKind::REGULAR_FILE, followed};
  }
  return {DestinationKind::OTHER, name};
}

FilePtr open_for_writing(const fs::path& name) {
  return FilePtr(std::fopen(name.c_str(), "wb"));
}

FilePtr create_new_file(const fs::path& name) {
  // The mode fopen gives a file it creates.
  const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    return nullptr;
  }
  FilePtr stream(fdopen(descriptor, "wb"));
  if (!stream) {
    const int error = errno;
    close(descriptor);
    unlink(name.c_str());
    errno = error;
  }
  return stream;
}

bool may_write(const fs::path& name) {
  return access(name.c_str(), W_OK) == 0;
}

unsigned long process_number() {
  return static_cast<unsigned long>(getpid());
}

#endif
