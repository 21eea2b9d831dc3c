#include "his/console_lines.hpp"

#include <cstdarg>
#include <utility>

// A C-style variadic function, so that the compiler can check each call's format.
void ConsoleLines::add(std::FILE* stream, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
  // vsnprintf writes a terminating zero, for which std::string keeps room past its size.
  (void)std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  lines_.push_back({stream, std::move(text)});
}

void ConsoleLines::print() {
  for (const Line& line : lines_) {
    (void)std::fwrite(line.text.data(), 1, line.text.size(), line.stream);
  }
  lines_.clear();
}
