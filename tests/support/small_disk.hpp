// A small file system of its own, to be filled up: where a disk runs full, and what is left there.
#pragma once

#include <filesystem>
#include <string>

// A tmpfs of the given size (as mount takes it: "64k") mounted on a folder, made for the purpose.
// Only root can mount one on Linux, and then in a mount namespace of the test's own, which the
// tools it runs inherit and which goes with the test's process; elsewhere none is made.
class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path folder, const std::string& size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  SmallFileSystem(SmallFileSystem&&) = delete;
  SmallFileSystem& operator=(SmallFileSystem&&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }

  // Writes a file of zeros that takes the room left; returns whether the file system is full.
  [[nodiscard]] bool fill(const std::string& name) const;

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};
