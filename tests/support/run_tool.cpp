#include "run_tool.hpp"

#include "full_disk.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

#ifdef _WIN32

// The exit status of a tool stopped by RunLimits::time_limit, as a shell shows SIGALRM.
constexpr UINT STOPPED_BY_TIME_LIMIT = 142;

// A console program's streams are in the C runtime's text mode: each "\n" arrives as "\r\n",
// while a lone "\r" (the progress line's) stays as it is.
std::string console_text(const std::string& raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      continue;
    }
    text += raw[i];
  }
  return text;
}

// Quotes one argument so that the C runtime splits the command line back into the same argv.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes double only where a quote follows them.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  quoted += L'"';
  return quoted;
}

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// An inheritable handle to path, or null.
Handle open_for_child(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The child's standard output, or null for none.
Handle open_output_for_child(const fs::path& out, StandardOutput where) {
  switch (where) {
    case StandardOutput::CAPTURED:
      return open_for_child(out.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
    case StandardOutput::FULL_DISK: {
      const std::optional<fs::path> device = full_device();
      if (!device) {
        throw std::runtime_error("no full-disk device here");
      }
      return open_for_child(device->c_str(), GENERIC_WRITE, OPEN_EXISTING);
    }
    case StandardOutput::CLOSED:
      return nullptr;
    case StandardOutput::PIPE_CLOSED_EARLY:
    case StandardOutput::PIPE:
    case StandardOutput::INTO_FILE:
      throw std::runtime_error("no such standard output for a Windows program here");
  }
  return nullptr;
}

// Starts program with dir as its working directory, input from NUL and output as limits say;
// returns its exit code as a shell sees it: the low byte, so -1 gives 255 and -10 gives 246. A
// crash ends a process with its exception code (0xC0000005 for an access violation gives 5), a
// status the tool never returns. The tool has no console (as under a service or a scheduler), so
// what it prints does not depend on one.
int run_child(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
              const fs::path& out, const fs::path& err, const RunLimits& limits) {
  std::wstring command_line = quote_argument(program.wstring());
  for (const std::string& arg : args) {
    command_line += L' ' + quote_argument(utf8_path(arg).wstring());
  }
  const Handle in_handle = open_for_child(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const Handle out_handle = open_output_for_child(out, limits.standard_output);
  const Handle err_handle = open_for_child(err.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  if (!in_handle || (!out_handle && limits.standard_output != StandardOutput::CLOSED) ||
      !err_handle) {
    throw std::runtime_error("cannot redirect the tool's streams");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_handle.get();
  startup.hStdOutput = out_handle.get();
  startup.hStdError = err_handle.get();
  PROCESS_INFORMATION process{};
  const DWORD flags = DETACHED_PROCESS | (limits.one_core ? CREATE_SUSPENDED : 0);
  // Under wine on a busy machine a process now and then fails to start at all; a test that
  // starts the tool hundreds of times tries again before it gives up.
  constexpr int STARTS_TRIED = 3;
  int started = 0;
  for (int attempt = 0; attempt < STARTS_TRIED && started == 0; ++attempt) {
    started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, dir.c_str(), &startup, &process);
    if (started == 0) {
      Sleep(200);
    }
  }
  if (started == 0) {
    throw std::runtime_error("cannot run " + program.string() + " (error " +
                             std::to_string(GetLastError()) + ")");
  }
  const Handle process_handle(process.hProcess);
  const Handle thread_handle(process.hThread);
  if (limits.one_core && (SetProcessAffinityMask(process.hProcess, 1) == 0 ||
                          ResumeThread(process.hThread) == static_cast<DWORD>(-1))) {
    TerminateProcess(process.hProcess, 1);
    throw std::runtime_error("cannot hold " + program.string() + " to one core");
  }
  if (limits.while_running) {
    limits.while_running(static_cast<long>(process.dwProcessId));
  }
  const DWORD wait_ms = limits.time_limit ? *limits.time_limit * 1000 : INFINITE;
  if (WaitForSingleObject(process.hProcess, wait_ms) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, STOPPED_BY_TIME_LIMIT);
  }
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      GetExitCodeProcess(process.hProcess, &code) == 0) {
    throw std::runtime_error("cannot wait for " + program.string());
  }
  return static_cast<int>(code & 0xFFU);
}

unsigned long process_id() {
  return GetCurrentProcessId();
}

bool limit_holds_in_child(std::uint64_t /*bytes*/) {
  return false;
}

#else

std::string console_text(const std::string& raw) {
  return raw;
}

// What a whole pipe's reader takes at most: more than any test's output.
constexpr std::size_t MOST_PIPE_BYTES = std::size_t{16} << 20U;

void limit_address_space(std::uint64_t bytes) {
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_AS, &limit) != 0) {
    _exit(125);
  }
}

// The child's standard output: for CLOSED a descriptor that is closed again after the others have
// taken their places.
int open_output_for_child(const fs::path& out, const RunLimits& limits) {
  switch (limits.standard_output) {
    case StandardOutput::CAPTURED:
      return open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    case StandardOutput::INTO_FILE:
      return open(limits.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    case StandardOutput::FULL_DISK:
      return open(full_device()->c_str(), O_WRONLY);
    case StandardOutput::CLOSED:
      return open("/dev/null", O_WRONLY);
    case StandardOutput::PIPE_CLOSED_EARLY:
    case StandardOutput::PIPE:
      break;
  }
  return -1;
}

// The pipe's reader: takes its bytes (at most `most`), then goes away.
void read_then_close(int pipe_end, const fs::path& out, std::size_t most) {
  std::string bytes(most, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t count = read(pipe_end, bytes.data() + got, bytes.size() - got);
    if (count <= 0) {
      break;
    }
    got += static_cast<std::size_t>(count);
  }
  close(pipe_end);
  bytes.resize(got);
  std::ofstream(out, std::ios::binary) << bytes;
}

void hold_to_one_core() {
  cpu_set_t first;
  CPU_ZERO(&first);
  CPU_SET(0, &first);
  if (sched_setaffinity(0, sizeof(first), &first) != 0) {
    _exit(125);
  }
}

[[noreturn]] void exec_child(const fs::path& program, const fs::path& dir,
                             const std::vector<std::string>& args, const fs::path& out,
                             const fs::path& err, const RunLimits& limits, int pipe_end) {
  if (chdir(dir.c_str()) != 0) {
    _exit(125);
  }
  if (limits.one_core) {
    hold_to_one_core();
  }
  const int in_fd = open("/dev/null", O_RDONLY);
  const int out_fd = pipe_end >= 0 ? pipe_end : open_output_for_child(out, limits);
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
      dup2(err_fd, 2) < 0) {
    _exit(125);
  }
  if (limits.standard_output == StandardOutput::CLOSED) {
    close(1);
  }
  if (limits.time_limit) {
    // The alarm outlives the exec: a tool that hangs is stopped by SIGALRM.
    alarm(*limits.time_limit);
  }
  if (limits.address_space) {
    limit_address_space(*limits.address_space);
  }
  std::vector<char*> argv;
  std::string program_name = program.string();
  argv.push_back(program_name.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

int run_child(const fs::path& program, const fs::path& dir, const std::vector<std::string>& args,
              const fs::path& out, const fs::path& err, const RunLimits& limits) {
  std::array<int, 2> pipe_ends{-1, -1};
  const bool piped = limits.standard_output == StandardOutput::PIPE_CLOSED_EARLY ||
                     limits.standard_output == StandardOutput::PIPE;
  if (piped && pipe(pipe_ends.data()) != 0) {
    throw std::runtime_error("cannot make a pipe");
  }
  const pid_t child = fork();
  if (child == 0) {
    if (pipe_ends[0] >= 0) {
      close(pipe_ends[0]);
    }
    exec_child(program, dir, args, out, err, limits, pipe_ends[1]);
  }
  if (pipe_ends[0] >= 0) {
    close(pipe_ends[1]);
    read_then_close(
        pipe_ends[0], out,
        limits.standard_output == StandardOutput::PIPE ? MOST_PIPE_BYTES : PIPE_BYTES_READ);
  }
  if (child > 0 && limits.while_running) {
    limits.while_running(static_cast<long>(child));
  }
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) {
    throw std::runtime_error("cannot run " + program.string());
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

unsigned long process_id() {
  return static_cast<unsigned long>(getpid());
}

bool limit_holds_in_child(std::uint64_t bytes) {
  const pid_t child = fork();
  if (child == 0) {
    limit_address_space(bytes);
    // The whole limit cannot be mapped beside what the process already holds.
    void* mapping = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    _exit(mapping == MAP_FAILED ? 0 : 1);
  }
  int wait_status = 0;
  if (child < 0 || waitpid(child, &wait_status, 0) != child) {
    throw std::runtime_error("cannot try the address-space limit");
  }
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

#endif

ToolRun run_program_in(const fs::path& program, const fs::path& dir,
                       const std::vector<std::string>& args, const RunLimits& limits) {
  // The captured streams live beside the working directory, not in it.
  const fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
  const fs::path err = dir.parent_path() / (dir.filename().string() + ".err");
  ToolRun run;
  run.status = run_child(program, dir, args, out, err, limits);
  run.raw_out = slurp(out);
  run.raw_err = slurp(err);
  run.out = console_text(run.raw_out);
  run.err = console_text(run.raw_err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

}  // namespace

bool address_space_limit_holds(std::uint64_t bytes) {
  return limit_holds_in_child(bytes);
}

ToolRun run_quorvel_in(const fs::path& dir, const std::vector<std::string>& args,
                       const RunLimits& limits) {
  return run_program_in(QUORVEL_EXE, dir, args, limits);
}

ToolRun run_info_in(const fs::path& dir, const std::vector<std::string>& args,
                    const RunLimits& limits) {
  return run_program_in(QUORVEL_INFO_EXE, dir, args, limits);
}

ToolRun run_convert_in(const fs::path& dir, const std::vector<std::string>& args,
                       const RunLimits& limits) {
  return run_program_in(QUORVEL_CONVERT_EXE, dir, args, limits);
}

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  const fs::path base = fs::temp_directory_path() / "quorvel-tests";
  fs::create_directories(base);
  path_ = base / (std::to_string(process_id()) + "-" + std::to_string(counter++));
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

Names names_in(const fs::path& folder) {
  Names names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

fs::path image_path(const fs::path& dir, unsigned loop, const std::string& file_name) {
  std::array<char, 16> name{};
  std::snprintf(name.data(), name.size(), "%03u", loop);
  return dir / name.data() / "raw" / file_name;
}
