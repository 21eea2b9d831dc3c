/*
 * Runs CLI11 over the arguments and turns the exceptions that end a parse into one of the caller's
 * two statuses.
 */
#include "companion/parse.hpp"

#include <cstdio>
#include <sstream>

#include "platform/console_text.hpp"

std::optional<int> parse_arguments(CLI::App& app, const std::vector<std::string>& arguments,
                                   const std::function<void()>& checks,
                                   const ParseStatuses& statuses) {
  // These pointers borrow the strings' own characters, so arguments must stay unchanged until the
  // parse ends.
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
    // Inside the try, so a ParseError from a check is printed and mapped like one from the parse.
    checks();
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(error, out, err);
    print_console_text(stdout, out.str());
    print_console_text(stderr, err.str());
    return status == 0 ? statuses.done : statuses.failed;
  }
  return std::nullopt;
}
