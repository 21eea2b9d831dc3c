#include <cstdio>
#include <string>
#include <vector>

#include "convert/convert_command.hpp"
#include "convert/convert_job.hpp"
#include "platform/standard_streams.hpp"

#ifdef _WIN32
#include "platform/utf8.hpp"
#endif

namespace {

int run_process(const std::vector<std::string>& arguments) {
  const bool output_closed = take_closed_standard_streams();
  const int status = run_convert(arguments);
  if (standard_output_reached(output_closed)) {
    return status;
  }
  std::fputs("quorvel-convert: cannot write to standard output\n", stderr);
  return CONVERT_FAILED;
}

}  // namespace

#ifdef _WIN32
// The wide entry point hands over every argument whole, whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  return run_process(utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return run_process({argv, argv + argc});
}
#endif
