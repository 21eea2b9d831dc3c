#include <string>
#include <vector>

#include "convert/convert_command.hpp"
#include "convert/convert_job.hpp"
#include "platform/standard_streams.hpp"

#ifdef _WIN32
#include "platform/utf8.hpp"

// The wide entry point hands over every argument whole, whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  return run_with_standard_streams("quorvel-convert", CONVERT_FAILED, run_convert,
                                   utf8_arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return run_with_standard_streams("quorvel-convert", CONVERT_FAILED, run_convert,
                                   {argv, argv + argc});
}
#endif
