#include "run_tool.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void exec_child(const fs::path& dir, const std::vector<std::string>& args,
                             const fs::path& out, const fs::path& err, RunLimits limits) {
  if (chdir(dir.c_str()) != 0) {
    _exit(125);
  }
  const int in_fd = open("/dev/null", O_RDONLY);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
      dup2(err_fd, 2) < 0) {
    _exit(125);
  }
  if (limits.address_space) {
    const rlimit limit{*limits.address_space, *limits.address_space};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      _exit(125);
    }
  }
  std::vector<char*> argv;
  std::string program = QUORVEL_EXE;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  execv(QUORVEL_EXE, argv.data());
  _exit(127);
}

}  // namespace

ToolRun run_quorvel_in(const fs::path& dir, const std::vector<std::string>& args,
                       RunLimits limits) {
  // The captured streams live beside the working directory, not in it.
  const fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
  const fs::path err = dir.parent_path() / (dir.filename().string() + ".err");
  const pid_t child = fork();
  if (child == 0) {
    exec_child(dir, args, out, err, limits);
  }
  ToolRun run;
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) {
    throw std::runtime_error("cannot run quorvel");
  }
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  run.out = slurp(out);
  run.err = slurp(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  const fs::path base = fs::temp_directory_path() / "quorvel-tests";
  fs::create_directories(base);
  path_ = base / (std::to_string(getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directory(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ScratchDir::make_loop_dirs(unsigned loops) const {
  for (unsigned loop = 1; loop <= loops; ++loop) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "%03u", loop);
    fs::create_directories(path_ / name.data() / "raw");
  }
}

fs::path image_path(const fs::path& dir, unsigned loop, const std::string& file_name) {
  std::array<char, 16> name{};
  std::snprintf(name.data(), name.size(), "%03u", loop);
  return dir / name.data() / "raw" / file_name;
}
