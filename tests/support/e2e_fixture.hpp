// A scratch working directory per test, with helpers to write HIS files into it and run quorvel and
// quorvel-info.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "his/his_header.hpp"
#include "his_builder.hpp"
#include "run_tool.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/console_text.hpp"
#endif

// Pixel data bytes of a frame as its header declares them.
[[nodiscard]] inline std::uint64_t data_bytes(const FrameSpec& frame) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(frame.width) * static_cast<std::uint64_t>(frame.height);
  return frame.type == 6 ? 3 * pixels / 2 : 2 * pixels;
}

class QuorvelRun : public testing::Test {
 protected:
  // Writes bytes as the HIS file `name` in the working directory; returns the name.
  std::string put_file(std::span<const std::uint8_t> bytes, const std::string& name = "in.his") {
    write_bytes(dir_.path() / name, bytes);
    return name;
  }

  // Writes frame as the whole input file, holding all the data its header declares: zeros past
  // frame.pixels, then `tail` as the data's last bytes. The zeros are a hole in a sparse file, so
  // frames of GiBs need no disk. The file grows by a write past its end rather than by
  // resize_file: the Windows runtime's truncate first asks the mount manager for the free space,
  // a request that wine's emulated 32-bit loader can leave waiting for good.
  std::string put_whole_frame(const FrameSpec& frame, const Bytes& tail = {}) {
    const Bytes encoded = encode_frame(frame);
    std::string file = put_file(encoded);
    const std::uint64_t size = HIS_HEADER_SIZE + frame.comment.size() + data_bytes(frame);
    const Bytes last = tail.empty() ? Bytes{0} : tail;
    if (size > encoded.size()) {
      std::fstream out(dir() / file, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(size - last.size()));
      out.write(reinterpret_cast<const char*>(last.data()),
                static_cast<std::streamsize>(last.size()));
      EXPECT_TRUE(out.good()) << "cannot grow " << file;
    }
    return file;
  }

  ToolRun run(const std::vector<std::string>& args, const RunLimits& limits = {}) {
    return run_quorvel_in(dir_.path(), args, limits);
  }

  ToolRun info(const std::vector<std::string>& args) { return run_info_in(dir_.path(), args); }

  [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }
  void make_loop_dirs(unsigned loops) const { dir_.make_loop_dirs(loops); }

 private:
  ScratchDir dir_;
};

// AddressSanitizer reserves terabytes of shadow memory at start, so a process whose address space
// is limited cannot start under it. Elsewhere the limit is tried first: it takes no effect under
// qemu's user-mode emulation nor on Windows, and a test that relies on it would prove nothing there
// (or fill the disk).
#ifdef QUORVEL_SANITIZED
#define SKIP_UNLESS_ADDRESS_LIMIT_HOLDS(bytes) \
  GTEST_SKIP() << "an address-space limit cannot hold AddressSanitizer's shadow memory"
#else
#define SKIP_UNLESS_ADDRESS_LIMIT_HOLDS(bytes)                                   \
  do {                                                                           \
    if (!address_space_limit_holds(bytes)) {                                     \
      GTEST_SKIP() << "an address-space limit takes no effect here (emulation, " \
                      "Windows)";                                                \
    }                                                                            \
  } while (false)
#endif

// Names as the tool prints them: '/' stands for the platform's separator.
[[nodiscard]] inline std::string native_name(std::string name) {
#ifdef _WIN32
  for (char& c : name) {
    if (c == '/') {
      c = '\\';
    }
  }
#endif
  return name;
}

// A name as the tools show it on a file or pipe: unchanged on Linux; on Windows in the ANSI code
// page, as the tools run here without a console, with '?' for each letter the page lacks.
[[nodiscard]] inline std::string shown_name(const std::string& name) {
#ifdef _WIN32
  return in_code_page(name, GetACP());
#else
  return name;
#endif
}

inline void expect_run(const ToolRun& run, int status, const std::string& out,
                       const std::string& err) {
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(run.status, status);
}
