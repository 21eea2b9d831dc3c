/*
 * Builds each message as one prefixed string, which is either returned or printed in a single
 * call, so both ways give the same text.
 */
#include "companion/program_message.hpp"

#include <cstdarg>
#include <cstdio>

namespace {

// Only the part after the prefix is formatted, so a percent sign in program stays as it is. The
// caller still owns the list and must end it.
std::string prefixed(const char* program, const char* format, std::va_list arguments) {
  return std::string(program) + ": " + format_text(format, arguments);
}

}  // namespace

// C-style variadic functions, so that the compiler can check each call's format.
// NOLINTNEXTLINE(cert-dcl50-cpp)
std::string program_message(const char* program, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::string text = prefixed(program, format, arguments);
  va_end(arguments);
  return text;
}

// NOLINTNEXTLINE(cert-dcl50-cpp)
void print_program_message(const char* program, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = prefixed(program, format, arguments);
  va_end(arguments);
  print_console_text(stderr, text);
}
