#include "platform/plain_file.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/utf8.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#endif

namespace {

#ifdef _WIN32

constexpr DWORD NOT_PLAIN = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                            FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;

// The name as it stands, its link itself where it is one: opening it follows nothing.
HANDLE open_unfollowed(const std::wstring& name, DWORD access, DWORD disposition) {
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

bool is_plain(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & NOT_PLAIN) != 0 || info.nNumberOfLinks != 1) {
    return false;
  }
  identity = {.volume = info.dwVolumeSerialNumber,
              .index = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow};
  return true;
}

#else

bool is_plain(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

FileIdentity identity_of(const struct stat& info) {
  return {.volume = static_cast<std::uint64_t>(info.st_dev),
          .index = static_cast<std::uint64_t>(info.st_ino)};
}

// A new file: the exclusive create fails on any name that exists, a symbolic link included, so
// what it opens is the run's own. Its identity is not asked for (a system call for every image):
// the file is told by its having been created.
std::FILE* create_plain_file(const char* name, FileIdentity& identity) {
  std::FILE* stream = std::fopen(name, "wbxe");
  if (stream != nullptr) {
    identity = {.created = true};
  }
  return stream;
}

// An existing name is looked at before it is opened: the open of a FIFO with a reader would
// succeed, and its close would end that reader's input.
std::FILE* open_existing_plain_file(const char* name, FileIdentity& identity) {
  struct stat info {};
  if (lstat(name, &info) != 0 || !is_plain(info)) {
    return nullptr;
  }
  std::FILE* stream = std::fopen(name, "wbe");
  if (stream != nullptr) {
    identity = identity_of(info);
  }
  return stream;
}

// Whether the last name opened existed: a rerun finds every image there, a first split none, so
// the likelier way is tried first and the other costs no system call but where they alternate.
std::atomic<bool> last_name_existed{false};

#endif

}  // namespace

#ifdef _WIN32

std::FILE* open_plain_file(const char* name, FileIdentity& identity) {
  const std::wstring wide = wide_from_utf8(name);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & NOT_PLAIN) != 0) {
    return nullptr;
  }
  HANDLE file = open_unfollowed(wide, GENERIC_WRITE, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  if (!is_plain(file, identity) || SetEndOfFile(file) == 0) {
    CloseHandle(file);
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "wb");
  if (stream == nullptr) {
    _close(descriptor);
  }
  return stream;
}

void remove_plain_file(const char* name, const FileIdentity& identity) {
  const std::wstring wide = wide_from_utf8(name);
  HANDLE file = open_unfollowed(wide, 0, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  FileIdentity found;
  const bool same =
      is_plain(file, found) && found.volume == identity.volume && found.index == identity.index;
  CloseHandle(file);
  if (same) {
    (void)DeleteFileW(wide.c_str());
  }
}

#else

std::FILE* open_plain_file(const char* name, FileIdentity& identity) {
  if (last_name_existed.load(std::memory_order_relaxed)) {
    std::FILE* stream = open_existing_plain_file(name, identity);
    if (stream != nullptr || errno != ENOENT) {
      return stream;
    }
  }
  std::FILE* stream = create_plain_file(name, identity);
  const bool existed = stream == nullptr && errno == EEXIST;
  last_name_existed.store(existed, std::memory_order_relaxed);
  return existed ? open_existing_plain_file(name, identity) : stream;
}

void remove_plain_file(const char* name, const FileIdentity& identity) {
  struct stat info {};
  if (lstat(name, &info) != 0 || !is_plain(info)) {
    return;
  }
  const FileIdentity found = identity_of(info);
  if (identity.created || (found.volume == identity.volume && found.index == identity.index)) {
    (void)unlink(name);
  }
}

#endif
