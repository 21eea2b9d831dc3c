#include "platform/console_text.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <initializer_list>

#include "platform/utf8.hpp"
#endif

namespace {

void write_text(std::FILE* stream, std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
}

#ifdef _WIN32

// The console window behind stream, or null when stream goes to a file, a pipe or nowhere.
HANDLE console_of(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the C runtime hands a handle over as an integer.
  auto* const console = reinterpret_cast<HANDLE>(handle);
  DWORD mode = 0;
  return handle != -1 && GetConsoleMode(console, &mode) != 0 ? console : nullptr;
}

void write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = wide_from_utf8(text);
  DWORD written = 0;
  (void)WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

#endif

}  // namespace

#ifdef _WIN32

std::string in_code_page(std::string_view text, unsigned code_page) {
  const std::wstring wide = wide_from_utf8(text);
  // No best fit: a letter the code page lacks shows as '?', not as a look-alike ("u" for "ü") that
  // names another file. UTF-8 and a few other code pages take no flags at all.
  for (const DWORD flags : {static_cast<DWORD>(WC_NO_BEST_FIT_CHARS), DWORD{0}}) {
    const int size = WideCharToMultiByte(
        code_page, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size > 0) {
      std::string out(static_cast<std::size_t>(size), '\0');
      (void)WideCharToMultiByte(code_page, flags, wide.data(), static_cast<int>(wide.size()),
                                out.data(), size, nullptr, nullptr);
      return out;
    }
  }
  return std::string(text);
}

unsigned redirected_output_code_page() {
  const UINT console = GetConsoleOutputCP();
  return console != 0 ? console : GetACP();
}

void print_console_text(std::FILE* stream, std::string_view text) {
  if (HANDLE console = console_of(stream)) {
    // What the stream still holds goes first; the text itself bypasses it.
    (void)std::fflush(stream);
    write_console(console, text);
    return;
  }
  write_text(stream, in_code_page(text, redirected_output_code_page()));
}

#else

void print_console_text(std::FILE* stream, std::string_view text) {
  write_text(stream, text);
}

#endif

void print_path_line(std::FILE* stream, const char* before, const char* path, const char* after) {
  print_console_text(stream, std::string(before) + path + after);
}

std::string format_text(const char* format, std::va_list arguments) {
  std::va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0U, '\0');
  // vsnprintf writes a terminating zero, for which std::string keeps room past its size.
  (void)std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

// A C-style variadic function, so that the compiler can check each call's format.
void print_console(std::FILE* stream, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = format_text(format, arguments);
  va_end(arguments);
  print_console_text(stream, text);
}
