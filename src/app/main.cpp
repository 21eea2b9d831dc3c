#include <cstdio>

#include "app/command_line.hpp"
#include "app/exit_status.hpp"
#include "platform/interruption.hpp"
#include "platform/standard_streams.hpp"

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/utf8.hpp"
#endif

namespace {

int run_process(int argc, const char* const* argv) {
  const bool output_closed = take_closed_standard_streams();
  const int status = run_quorvel(argc, argv);
  if (status == EXIT_INTERRUPTED) {
    end_as_interrupted();
  }
  if (standard_output_reached(output_closed)) {
    return status;
  }
  // The lines a script reads are lost: a run that had not failed yet fails now
  // (Split.LostConsoleLinesFailARunThatHadNotFailedAlready).
  std::fputs("can not write to standard output\n", stderr);
  return status == EXIT_DONE ? EXIT_FAILED : status;
}

}  // namespace

#ifdef _WIN32

// The wide entry point hands over every argument whole, whatever the code pages; inside, the
// arguments are UTF-8.
int wmain(int argc, wchar_t** argv) {
  const std::vector<std::string> arguments = utf8_arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) {
    pointers.push_back(argument.c_str());
  }
  return run_process(argc, pointers.data());
}

#else

int main(int argc, char** argv) {
  return run_process(argc, argv);
}

#endif
