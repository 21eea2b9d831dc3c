// The split run's reopen: the probe has read the file, but it may be gone or replaced since.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/command_line.hpp"
#include "app/split_run.hpp"
#include "his_builder.hpp"
#include "run_tool.hpp"

namespace {

TEST(SplitRun, AnInputThatCannotBeReopenedEndsTheRunWithItsOwnStatus) {
  const ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "folder.his");
  const Bytes first = encode_frame(blank_frame(6, 4, 2, 1));
  for (const std::string name : {"folder.his", "missing.his"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir.path() / name).string();
    HIS_Header header;
    std::copy_n(first.begin(), header.bytes.size(), header.bytes.begin());
    testing::internal::CaptureStdout();
    const int status = run_split(path.c_str(), 1, 1, header, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can not open " + path + " for input\n");
    EXPECT_EQ(status, EXIT_CANNOT_REOPEN);
  }
}

}  // namespace
