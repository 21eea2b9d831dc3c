// Runs the built quorvel, quorvel-info or quorvel-convert in a working directory of its own and
// captures what it prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct ToolRun {
  int status = -1;  // the exit status as a shell sees it (0 to 255)
  // The streams with line ends as "\n": on Windows each "\r\n" of the console's text mode is
  // taken back to "\n" (a lone "\r" stays).
  std::string out;
  std::string err;
  // The streams byte for byte as the tool wrote them.
  std::string raw_out;
  std::string raw_err;
};

// Where the tool's standard output goes.
enum class StandardOutput {
  CAPTURED,   // into ToolRun::out
  FULL_DISK,  // onto full_device(), where every write fails for want of space
  CLOSED,     // nowhere: closed by the caller (on Windows: no handle at all)
  // A pipe whose reader takes the first PIPE_BYTES_READ bytes into ToolRun::out and goes away, as
  // `| head -c 100` does (POSIX only).
  PIPE_CLOSED_EARLY,
  // A pipe whose reader takes everything into ToolRun::out (POSIX only).
  PIPE,
  // RunLimits::output_file, opened and emptied as a shell's `>` does; ToolRun::out stays empty
  // (POSIX only).
  INTO_FILE,
};

inline constexpr std::size_t PIPE_BYTES_READ = 100;

struct RunLimits {
  // Address-space limit in bytes for the tool's process, to provoke allocation failures. POSIX
  // only: on Windows it has no meaning and is ignored.
  std::optional<std::uint64_t> address_space = std::nullopt;
  // Seconds after which the tool is stopped, so that a test fails instead of hanging; the status
  // is then 142 (128 + SIGALRM) on every platform.
  std::optional<unsigned> time_limit = std::nullopt;
  StandardOutput standard_output = StandardOutput::CAPTURED;
  std::filesystem::path output_file = {};  // for StandardOutput::INTO_FILE
  // The tool may run on one core only, where it splits with one thread.
  bool one_core = false;
  // Called with the tool's process id while it runs (after the early pipe's reader is gone), to
  // interrupt it, say; the tool's end is awaited after it returns.
  std::function<void(long process_id)> while_running = nullptr;
};

// True when an address-space limit of `bytes` takes effect in a child process: a mapping of that
// size then fails. Under qemu's user-mode emulation setrlimit succeeds but limits nothing, and on
// Windows there is no such limit: there it is false.
[[nodiscard]] bool address_space_limit_holds(std::uint64_t bytes);

// The path that UTF-8 text names, on every platform (a plain string would be taken in the ANSI code
// page on Windows).
[[nodiscard]] inline std::filesystem::path utf8_path(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

// Runs quorvel with args (UTF-8; the program name not included) in dir, standard input empty.
[[nodiscard]] ToolRun run_quorvel_in(const std::filesystem::path& dir,
                                     const std::vector<std::string>& args,
                                     const RunLimits& limits = {});

// Runs quorvel-info the same way.
[[nodiscard]] ToolRun run_info_in(const std::filesystem::path& dir,
                                  const std::vector<std::string>& args,
                                  const RunLimits& limits = {});

// Runs quorvel-convert the same way.
[[nodiscard]] ToolRun run_convert_in(const std::filesystem::path& dir,
                                     const std::vector<std::string>& args,
                                     const RunLimits& limits = {});

// A fresh empty directory, removed again with everything below it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ScratchDir(ScratchDir&&) = delete;
  ScratchDir& operator=(ScratchDir&&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Creates LLL/raw for loops 1 to loops.
  void make_loop_dirs(unsigned loops) const;

 private:
  std::filesystem::path path_;
};

// The names in a folder: a temporary file left beside an output shows among them.
using Names = std::set<std::string>;
[[nodiscard]] Names names_in(const std::filesystem::path& folder);

// The path of an image below a scratch directory, as the tool names it.
[[nodiscard]] std::filesystem::path image_path(const std::filesystem::path& dir, unsigned loop,
                                               const std::string& file_name);
