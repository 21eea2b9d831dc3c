#include "platform/output_file.hpp"

#include <cerrno>
#include <memory>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <type_traits>

#include "platform/utf8.hpp"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {.volume = info.dwVolumeSerialNumber,
          .index = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow};
}

bool is_plain(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & NOT_PLAIN) != 0 || info.nNumberOfLinks != 1) {
    return false;
  }
  identity = identity_of(info);
  return true;
}

std::optional<FileIdentity> identity_of_handle(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (file == INVALID_HANDLE_VALUE || GetFileInformationByHandle(file, &info) == 0) {
    return std::nullopt;
  }
  return identity_of(info);
}

struct SearchCloser {
  void operator()(HANDLE search) const noexcept { FindClose(search); }
};
using Search = std::unique_ptr<std::remove_pointer_t<HANDLE>, SearchCloser>;

#else

bool is_plain(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

FileIdentity identity_of(const struct stat& info) {
  return {.volume = static_cast<std::uint64_t>(info.st_dev),
          .index = static_cast<std::uint64_t>(info.st_ino)};
}

struct FolderCloser {
  void operator()(DIR* folder) const noexcept { closedir(folder); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// Whether a folder entry can be the file, by what the listing shows of it: a plain file shows its
// inode number as stat does (on overlayfs too, whose device numbers alone differ), a folder, FIFO
// or device is no file, and a symbolic link or an entry of no known type has to be looked at.
bool entry_may_be(const dirent& entry, const FileIdentity& file) {
  switch (entry.d_type) {
    case DT_LNK:
    case DT_UNKNOWN:
      return true;
    case DT_REG:
      return static_cast<std::uint64_t>(entry.d_ino) == file.index;
    default:
      return false;
  }
}

// A new file: the exclusive create fails on any name that exists, a symbolic link included, so
// what it opens is the run's own. Its identity is not asked for (a system call for every image):
// the file is told by its having been created.
FilePtr create_plain_file(const char* name, FileIdentity& identity) {
  FilePtr stream(std::fopen(name, "wbxe"));
  if (stream) {
    identity = {.created = true};
  }
  return stream;
}

// An existing name is looked at before it is opened: the open of a FIFO with a reader would
// succeed, and its close would end that reader's input.
FilePtr open_existing_plain_file(const char* name, FileIdentity& identity) {
  struct stat info {};
  if (lstat(name, &info) != 0 || !is_plain(info)) {
    return nullptr;
  }
  FilePtr stream(std::fopen(name, "wbe"));
  if (stream) {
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

FilePtr open_in_place(const std::string& utf8_name) {
  return FilePtr(_wfopen(wide_from_utf8(utf8_name).c_str(), L"wb"));
}

FilePtr open_plain_file(const std::string& utf8_name, FileIdentity& identity) {
  const std::wstring wide = wide_from_utf8(utf8_name);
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
  FilePtr stream(_fdopen(descriptor, "wb"));
  if (!stream) {
    _close(descriptor);
  }
  return stream;
}

void remove_plain_file(const std::string& utf8_name, const FileIdentity& identity) {
  const std::wstring wide = wide_from_utf8(utf8_name);
  HANDLE file = open_unfollowed(wide, 0, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  FileIdentity found;
  const bool same = is_plain(file, found) && same_file(found, identity);
  CloseHandle(file);
  if (same) {
    (void)DeleteFileW(wide.c_str());
  }
}

std::optional<FileIdentity> identity_of_stream(std::FILE* stream) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime hands the handle out as an integer.
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

// Opened for no access at all, through any links, as a folder could be too.
bool names_file(const std::string& utf8_name, const FileIdentity& file) {
  HANDLE handle = CreateFileW(wide_from_utf8(utf8_name).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const std::optional<FileIdentity> found = identity_of_handle(handle);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  return found && same_file(*found, file);
}

// A listing shows no file index: each wanted entry is opened.
std::optional<std::string> entry_naming_file(const std::string& utf8_folder,
                                             const FileIdentity& file,
                                             const std::function<bool(std::string_view)>& wanted) {
  WIN32_FIND_DATAW entry{};
  const Search search(FindFirstFileExW(wide_from_utf8(utf8_folder + "\\*").c_str(), FindExInfoBasic,
                                       &entry, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
  if (search.get() == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  do {
    const std::wstring_view wide = entry.cFileName;
    const std::string name = utf8_from_utf16(std::u16string(wide.begin(), wide.end()));
    if (wanted(name) && names_file(utf8_folder + "\\" + name, file)) {
      return name;
    }
  } while (FindNextFileW(search.get(), &entry) != 0);
  return std::nullopt;
}

std::optional<std::string> file_start(const std::string& utf8_name, std::size_t bytes) {
  const FilePtr stream(_wfopen(wide_from_utf8(utf8_name).c_str(), L"rb"));
  if (!stream) {
    return std::nullopt;
  }
  std::string start(bytes, '\0');
  start.resize(std::fread(start.data(), 1, bytes, stream.get()));
  if (std::ferror(stream.get()) != 0) {
    return std::nullopt;
  }
  return start;
}

#else

FilePtr open_in_place(const std::string& utf8_name) {
  return FilePtr(std::fopen(utf8_name.c_str(), "wb"));
}

FilePtr open_plain_file(const std::string& utf8_name, FileIdentity& identity) {
  const char* name = utf8_name.c_str();
  if (last_name_existed.load(std::memory_order_relaxed)) {
    FilePtr stream = open_existing_plain_file(name, identity);
    if (stream || errno != ENOENT) {
      return stream;
    }
  }
  FilePtr stream = create_plain_file(name, identity);
  const bool existed = !stream && errno == EEXIST;
  last_name_existed.store(existed, std::memory_order_relaxed);
  return existed ? open_existing_plain_file(name, identity) : std::move(stream);
}

void remove_plain_file(const std::string& utf8_name, const FileIdentity& identity) {
  const char* name = utf8_name.c_str();
  struct stat info {};
  if (lstat(name, &info) != 0 || !is_plain(info)) {
    return;
  }
  const FileIdentity found = identity_of(info);
  if (identity.created || same_file(found, identity)) {
    (void)unlink(name);
  }
}

std::optional<FileIdentity> identity_of_stream(std::FILE* stream) {
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0) {
    return std::nullopt;
  }
  return identity_of(info);
}

bool names_file(const std::string& utf8_name, const FileIdentity& file) {
  struct stat info {};
  return stat(utf8_name.c_str(), &info) == 0 && same_file(identity_of(info), file);
}

// The listing tells most entries apart without a system call of their own: a first split finds
// the folders empty, a rerun finds plain files of other inode numbers.
std::optional<std::string> entry_naming_file(const std::string& utf8_folder,
                                             const FileIdentity& file,
                                             const std::function<bool(std::string_view)>& wanted) {
  const Folder folder(opendir(utf8_folder.c_str()));
  if (!folder) {
    return std::nullopt;
  }
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (entry_may_be(*entry, file) && wanted(name) &&
        names_file(utf8_folder + "/" + entry->d_name, file)) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

// One open, one read and one close: a rerun looks at every file it replaces.
std::optional<std::string> file_start(const std::string& utf8_name, std::size_t bytes) {
  const int descriptor = open(utf8_name.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  std::string start(bytes, '\0');
  const ssize_t got = read(descriptor, start.data(), bytes);
  close(descriptor);
  if (got < 0) {
    return std::nullopt;
  }
  start.resize(static_cast<std::size_t>(got));
  return start;
}

#endif

bool same_file(const FileIdentity& one, const FileIdentity& other) {
  return one.volume == other.volume && one.index == other.index;
}

int last_error() {
  return errno != 0 ? errno : EIO;
}

// The stream is flushed and its error flag read before the close, since a C runtime may report
// success from a close whose flush failed (the one wine provides does); the close is checked too.
int finish_stream(FilePtr stream) {
  int error = 0;
  if (std::fflush(stream.get()) != 0 || std::ferror(stream.get()) != 0) {
    error = last_error();
  }
  if (std::fclose(stream.release()) != 0 && error == 0) {
    error = last_error();
  }
  return error;
}
