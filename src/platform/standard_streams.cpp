#include "platform/standard_streams.hpp"

#include <cstdio>
#include <initializer_list>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool stdout_is_terminal() {
  return is_terminal(stdout);
}

#ifdef _WIN32

// The C runtime keeps descriptors 0 to 2 for the standard streams even when they have no handle, so
// no file takes their place; only the lost output is to be told.
bool take_closed_standard_streams() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output == nullptr || output == INVALID_HANDLE_VALUE;
}

#else

bool take_closed_standard_streams() {
  bool output_closed = false;
  for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is the closed one: those below it are open by now.
    const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      close(opened);
    }
    output_closed = output_closed || descriptor == STDOUT_FILENO;
  }
  return output_closed;
}

#endif

bool standard_output_reached(bool output_was_closed) {
  const bool flushed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  return flushed && !output_was_closed;
}

int run_with_standard_streams(const char* program, int failed,
                              const std::function<int(const std::vector<std::string>&)>& run,
                              const std::vector<std::string>& arguments) {
  const bool output_closed = take_closed_standard_streams();
  const int status = run(arguments);
  if (standard_output_reached(output_closed)) {
    return status;
  }
  std::fprintf(stderr, "%s: cannot write to standard output\n", program);
  return failed;
}
