// quorvel-info's command line and what it runs.
#pragma once

#include <string>
#include <vector>

// The whole program: arguments (UTF-8, the program name first) to exit status (INFO_CLEAN,
// INFO_FOUND or INFO_FAILED).
[[nodiscard]] int run_info(const std::vector<std::string>& arguments);
