#include "platform/console_lines.hpp"

#include <cstdarg>
#include <utility>

// A C-style variadic function, so that the compiler can check each call's format.
void ConsoleLines::add(std::FILE* stream, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  lines_.push_back({stream, std::move(text)});
}

void ConsoleLines::print() {
  for (const Line& line : lines_) {
    print_console_text(line.stream, line.text);
  }
  lines_.clear();
}
