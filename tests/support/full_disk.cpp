#include "full_disk.hpp"

#ifdef _WIN32
#include <windows.h>

#include <initializer_list>
#include <vector>
#endif

#include <string>

namespace fs = std::filesystem;

#ifdef _WIN32

std::optional<fs::path> windows_name_of(const char* unix_path) {
  using Translate = wchar_t* (*)(const char*);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
  if (found == nullptr) {
    return std::nullopt;
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how GetProcAddress is used.
  wchar_t* name = reinterpret_cast<Translate>(reinterpret_cast<void*>(found))(unix_path);
  if (name == nullptr) {
    return std::nullopt;
  }
  fs::path path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

namespace {

// The directory the build made for the link, where the tests run under wine on the Linux host that
// built them.
std::optional<fs::path> host_full_disk_dir(const std::string& link) {
#ifdef QUORVEL_FULL_DISK_DIR
  return windows_name_of(link == "a1.tif" ? QUORVEL_FULL_DISK_TIF_DIR : QUORVEL_FULL_DISK_DIR);
#else
  (void)link;
  return std::nullopt;
#endif
}

// Removes everything in dir but 001/raw/LINK and the folders that hold it; the link itself is
// never touched.
void clear_around_link(const fs::path& dir, const char* link) {
  fs::path level = dir;
  for (const char* keep : {"001", "raw", link}) {
    std::vector<fs::path> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(level)) {
      if (entry.path().filename() != keep) {
        others.push_back(entry.path());
      }
    }
    for (const fs::path& other : others) {
      fs::remove_all(other);
    }
    level /= keep;
  }
}

// Waits until no other test holds the build's directory, then holds it; a test that ended while
// holding it (WAIT_ABANDONED) leaves it to the next.
void* hold_full_disk_dir() {
  HANDLE lock = CreateMutexW(nullptr, FALSE, L"quorvel-tests-full-disk");
  if (lock != nullptr) {
    WaitForSingleObject(lock, INFINITE);
  }
  return lock;
}

}  // namespace

std::optional<fs::path> full_device() {
  return windows_name_of("/dev/full");
}

FullDiskDir::FullDiskDir(const char* link) : link_(link) {
  const std::optional<fs::path> dir = host_full_disk_dir(link);
  made_ = dir.has_value();
  if (made_) {
    lock_ = hold_full_disk_dir();
    path_ = *dir;
    clear_around_link(path_, link_);
  }
}

FullDiskDir::~FullDiskDir() {
  if (made_) {
    clear_around_link(path_, link_);
  }
  if (lock_ != nullptr) {
    ReleaseMutex(lock_);
    CloseHandle(lock_);
  }
}

#else

std::optional<fs::path> full_device() {
  return fs::path("/dev/full");
}

FullDiskDir::FullDiskDir(const char* link) : path_(scratch_.path()), link_(link), made_(true) {
  scratch_.make_loop_dirs(1);
  fs::create_symlink(*full_device(), image_path(path_, 1, link_));
}

FullDiskDir::~FullDiskDir() = default;

#endif
