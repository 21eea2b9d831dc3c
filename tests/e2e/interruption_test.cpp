// Interruptions of the programs that write files beside their names (quorvel-convert's TIFFs,
// quorvel-info's pictures): whatever ends the process, no such file is left behind. quorvel writes
// its images in place; its interruptions are tested with the split (split_test.cpp). Windows has
// no signal a test can send to a program without a console: there the unit test
// TemporaryFiles.AnEndingAtOnceRemovesTheFilesBesideTheirDestinations tests what its console
// handler does before the process ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.hpp"

#ifndef _WIN32
#include <sys/types.h>
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

// The names of the files written beside their outputs anywhere below dir.
std::vector<std::string> temporaries_below(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".quorvel-") && name.ends_with(".tmp")) {
      found.push_back(entry.path().lexically_relative(dir).string());
    }
  }
  return found;
}

bool has_ended(long process) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

// Waits, a minute at the most, until the tool has a file beside an output below dir; false when
// the tool ended or the minute passed first.
bool wait_for_temporary(const fs::path& dir, long process) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline && !has_ended(process)) {
    if (!temporaries_below(dir).empty()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

using Runner = ToolRun (*)(const fs::path&, const std::vector<std::string>&, const RunLimits&);

// Signals sent one after the other once the tool writes a file beside an output: the first stops
// the converter between pages and files, the second ends it at once, and quorvel-info, which has
// nothing to finish, ends at the first. Two signals are of different kinds, as two of one kind may
// arrive as one. Either way the tool ends by one of the signals, says nothing, and leaves no file
// beside an output; a stack or a picture leaves no file under its name either (the files of
// --each that took their names before are whole, as tested in convert_test.cpp).
TEST(Interruption, NoFileIsLeftBesideAnOutput) {
  struct Case {
    const char* program;
    Runner runner;
    std::vector<std::string> args;
    std::vector<int> signals;
    const char* output;  // none for --each
  };
  const std::vector<Case> cases = {
      {"convert", run_convert_in, {"in.his", "out.tif"}, {SIGINT, SIGTERM}, "out.tif"},
      {"convert",
       run_convert_in,
       {"in.his", "out.tif", "--compress", "deflate"},
       {SIGINT, SIGTERM},
       "out.tif"},
      {"convert",
       run_convert_in,
       {"in.his", "out.tif", "--compress", "deflate"},
       {SIGTERM, SIGHUP},
       "out.tif"},
      {"convert",
       run_convert_in,
       {"in.his", "out.tif", "--compress", "deflate"},
       {SIGHUP, SIGINT},
       "out.tif"},
      {"convert",
       run_convert_in,
       {"in.his", "--each", "6", "1", "--compress", "deflate"},
       {SIGINT, SIGTERM},
       nullptr},
      {"convert",
       run_convert_in,
       {"in.his", "--each", "6", "1", "--compress", "deflate"},
       {SIGTERM, SIGHUP},
       nullptr},
      {"info", run_info_in, {"in.his", "--png", "out.png"}, {SIGINT}, "out.png"},
      {"info", run_info_in, {"in.his", "--png", "out.png"}, {SIGTERM}, "out.png"},
      {"info", run_info_in, {"in.his", "--png", "out.png"}, {SIGHUP}, "out.png"},
      {"info", run_info_in, {"in.his", "--png", "out.png"}, {SIGINT, SIGTERM}, "out.png"},
  };
  // Noise, which deflate and PNG take long to pack: 8 MiB a frame.
  const Bytes file = encode_file(frame_sequence(6, 2, 2048, 2048));
  for (const Case& c : cases) {
    std::string trace = c.program;
    for (const std::string& arg : c.args) {
      trace += " " + arg;
    }
    for (const int signal_number : c.signals) {
      trace += ", signal " + std::to_string(signal_number);
    }
    SCOPED_TRACE(trace);
    const ScratchDir scratch;
    scratch.make_loop_dirs(1);
    write_bytes(scratch.path() / "in.his", file);
    bool signalled = false;
    RunLimits limits{.time_limit = 120};
    limits.while_running = [&](long process) {
      if (!wait_for_temporary(scratch.path(), process)) {
        return;
      }
      for (const int signal_number : c.signals) {
        kill(static_cast<pid_t>(process), signal_number);
      }
      signalled = true;
    };
    const ToolRun stopped = c.runner(scratch.path(), c.args, limits);
    ASSERT_TRUE(signalled) << "no file was written beside an output";
    EXPECT_TRUE(std::ranges::any_of(c.signals, [&](int sent) {
      return stopped.status == 128 + sent;
    })) << stopped.status;
    EXPECT_EQ(stopped.err, "");
    EXPECT_EQ(temporaries_below(scratch.path()), std::vector<std::string>{});
    if (c.output != nullptr) {
      EXPECT_FALSE(fs::exists(scratch.path() / c.output));
    }
  }
}

#endif

}  // namespace
