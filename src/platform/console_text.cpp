#include "platform/console_text.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <initializer_list>

#include "platform/utf8.hpp"
#endif

namespace {

void print_parts(std::FILE* stream, const char* before, const char* name, const char* after) {
  std::fputs(before, stream);
  std::fputs(name, stream);
  std::fputs(after, stream);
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

void write_console(HANDLE console, const std::string& text) {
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

void print_path_line(std::FILE* stream, const char* before, const char* path, const char* after) {
  if (HANDLE console = console_of(stream)) {
    // What the stream still holds goes first; the line itself bypasses it.
    (void)std::fflush(stream);
    write_console(console, std::string(before) + path + after);
    return;
  }
  print_parts(stream, before, in_code_page(path, redirected_output_code_page()).c_str(), after);
}

#else

void print_path_line(std::FILE* stream, const char* before, const char* path, const char* after) {
  print_parts(stream, before, path, after);
}

#endif
