#include <string>
#include <vector>

#include "companion/program_message.hpp"
#include "info/info_command.hpp"
#include "info/report.hpp"
#include "platform/standard_streams.hpp"

#ifdef _WIN32
#include "platform/utf8.hpp"

// The wide entry point hands over every argument whole, whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  return run_with_standard_streams(INFO_PROGRAM, INFO_FAILED, run_info, utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return run_with_standard_streams(INFO_PROGRAM, INFO_FAILED, run_info, {argv, argv + argc});
}
#endif
