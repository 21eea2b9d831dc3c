// What the companion programs share about their command lines (CLI11): parsing the arguments and
// the end of a parse in help, version or a usage error.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The statuses a parse can end a program with.
struct ParseStatuses {
  int done;    // --help or --version
  int failed;  // a usage error
};

// Parses arguments (UTF-8, the program name first) into app's options, then runs `checks`, which
// may throw a CLI::ParseError of its own. Returns nullopt when the program goes on, or the status
// it ends with, help, version or a usage error having been printed: what CLI11 prints, through the
// console's code page, as a usage error may quote an argument, a file's name.
[[nodiscard]] std::optional<int> parse_arguments(CLI::App& app,
                                                 const std::vector<std::string>& arguments,
                                                 const std::function<void()>& checks,
                                                 const ParseStatuses& statuses);
