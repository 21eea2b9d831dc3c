// quorvel-convert's command line and what it runs.
#pragma once

#include <string>
#include <vector>

// The whole program: arguments (UTF-8, the program name first) to exit status (CONVERT_DONE,
// CONVERT_FOUND or CONVERT_FAILED), or CONVERT_INTERRUPTED for main to end the process with.
[[nodiscard]] int run_convert(const std::vector<std::string>& arguments);
