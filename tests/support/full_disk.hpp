// A stand-in for a full disk: a device on which every write fails for want of space.
#pragma once

#include <filesystem>
#include <optional>

#ifndef _WIN32
#include "run_tool.hpp"
#endif

#ifdef _WIN32
// Wine's own translation of a Unix path into a Windows one, for what the build made on its Linux
// host; nullopt on Windows itself.
[[nodiscard]] std::optional<std::filesystem::path> windows_name_of(const char* unix_path);
#endif

// The device: /dev/full on Linux, the same device under wine (which runs the Windows tests), and
// nothing on a Windows without it.
[[nodiscard]] std::optional<std::filesystem::path> full_device();

// A working directory for the tool in which 001/raw exists and 001/raw/LINK (a1.img, or a1.tif for
// quorvel-convert) is a symbolic link to the device, so that the file of the first frame goes to a
// full disk. Anything else in it is
// removed when it goes out of scope.
//
// Under wine a Windows program can neither make nor remove such a link: create_symlink fails with
// ENOSYS, CreateSymbolicLinkW reports success and makes nothing, DeleteFileW fails with
// ERROR_INVALID_PARAMETER (and std::filesystem::remove_all never returns). The Windows tests
// therefore use one directory that the build made on its Linux host (tests/CMakeLists.txt), one
// test at a time: the tests run side by side, and each holds a named mutex of the wine server while
// the directory is its own.
class FullDiskDir {
 public:
  explicit FullDiskDir(const char* link = "a1.img");
  ~FullDiskDir();
  FullDiskDir(const FullDiskDir&) = delete;
  FullDiskDir& operator=(const FullDiskDir&) = delete;
  FullDiskDir(FullDiskDir&&) = delete;
  FullDiskDir& operator=(FullDiskDir&&) = delete;

  // False where there is no stand-in for a full disk.
  [[nodiscard]] bool made() const { return made_; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
#ifdef _WIN32
  void* lock_ = nullptr;  // the mutex's handle
#else
  ScratchDir scratch_;
#endif
  std::filesystem::path path_;
  const char* link_;
  bool made_ = false;
};
