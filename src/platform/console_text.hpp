// Console lines that carry a file name as the user gave it.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

// The compiler checks a message's format against its arguments, as it does for printf.
#ifdef __MINGW32__
#define QUORVEL_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#else
#define QUORVEL_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif

// printf-formatted text as a string.
[[nodiscard]] std::string format_text(const char* format, std::va_list arguments);

// Prints text on stream as print_path_line prints a line with a name in it: text is UTF-8 on
// Windows, the bytes as given elsewhere.
void print_console_text(std::FILE* stream, std::string_view text);

// print_console_text of printf-formatted text.
void print_console(std::FILE* stream, const char* format, ...) QUORVEL_PRINTF_FORMAT(2, 3);

// Prints before, path and after on stream. path is a file name as the program holds it: UTF-8 on
// Windows (as the wide entry point gave it), the bytes as given elsewhere, which go out unchanged.
// On Windows a console window gets the text as UTF-16, so every letter its font has shows; a file
// or pipe gets the name in the console's output code page (the one cmd and PowerShell read a
// program's output in), or in the ANSI code page when there is no console; a letter that code page
// lacks becomes '?'.
void print_path_line(std::FILE* stream, const char* before, const char* path, const char* after);

#ifdef _WIN32
// text (UTF-8) in the given Windows code page, '?' for each letter the code page lacks.
[[nodiscard]] std::string in_code_page(std::string_view text, unsigned code_page);

// The code page of output that does not go to a console window: the console's output code page, or
// the ANSI code page without a console.
[[nodiscard]] unsigned redirected_output_code_page();
#endif
