#include "app/command_line.hpp"
#include "app/console.hpp"
#include "platform/interruption.hpp"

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
  return finish_standard_output(status, output_closed);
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
