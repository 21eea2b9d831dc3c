// A scratch working directory per test, with helpers to write HIS files into it and run quorvel and
// quorvel-info.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "his_builder.hpp"
#include "run_tool.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/console_text.hpp"
#endif

class QuorvelRun : public testing::Test {
 protected:
  // Writes bytes as the HIS file `name` in the working directory; returns the name.
  std::string put_file(std::span<const std::uint8_t> bytes, const std::string& name = "in.his") {
    write_bytes(dir_.path() / name, bytes);
    return name;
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
