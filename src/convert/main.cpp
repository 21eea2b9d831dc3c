#include <string>
#include <vector>

#include "companion/program_message.hpp"
#include "convert/convert_command.hpp"
#include "convert/convert_job.hpp"
#include "platform/interruption.hpp"
#include "platform/standard_streams.hpp"

#ifdef _WIN32
#include "platform/utf8.hpp"
#endif

namespace {

// An interruption ends the process here, once the run has closed or removed every output and
// stopped its threads.
int run_to_its_end(const std::vector<std::string>& arguments) {
  const int status = run_convert(arguments);
  if (status == CONVERT_INTERRUPTED) {
    end_as_interrupted();
  }
  return status;
}

}  // namespace

#ifdef _WIN32

// The wide entry point hands over every argument whole, whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  return run_with_standard_streams(CONVERT_PROGRAM, CONVERT_FAILED, run_to_its_end,
                                   utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return run_with_standard_streams(CONVERT_PROGRAM, CONVERT_FAILED, run_to_its_end,
                                   {argv, argv + argc});
}
#endif
