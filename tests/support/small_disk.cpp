/*
 * Mounts a size-limited tmpfs for the object's lifetime; where that is refused, the folder stays
 * an ordinary directory, so mounted() must be checked before fill(), which writes until a write
 * fails.
 */
#include "small_disk.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#endif

namespace fs = std::filesystem;

SmallFileSystem::SmallFileSystem(fs::path folder, const std::string& size)
    : folder_(std::move(folder)) {
  fs::create_directories(folder_);
#ifdef _WIN32
  (void)size;
#else
  const std::string options = "size=" + size;
  // Mounts are made private first, so the tmpfs does not spread to the parent namespace.
  mounted_ = unshare(CLONE_NEWNS) == 0 &&
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
#endif
}

SmallFileSystem::~SmallFileSystem() {
#ifndef _WIN32
  if (mounted_) {
    umount2(folder_.c_str(), MNT_DETACH);
  }
#endif
}

bool SmallFileSystem::fill(const std::string& name) const {
  std::FILE* file = std::fopen((folder_ / name).string().c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const std::array<char, 4096> zeros{};
  while (std::fwrite(zeros.data(), 1, zeros.size(), file) == zeros.size() &&
         std::fflush(file) == 0) {
  }
  // Read before fclose, which may change errno.
  const bool full = errno == ENOSPC;
  std::fclose(file);
  return full;
}
