#include "info/platform.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

std::filesystem::path path_from_utf8(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

#ifdef _WIN32

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 1)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), size, nullptr, nullptr);
    text.resize(text.size() - 1);  // the terminating zero
    arguments.push_back(std::move(text));
  }
  return arguments;
}

FilePtr open_output(const std::string& utf8_path) {
  return FilePtr(_wfopen(path_from_utf8(utf8_path).c_str(), L"wb"));
}

#else

FilePtr open_output(const std::string& utf8_path) {
  return FilePtr(std::fopen(utf8_path.c_str(), "wb"));
}

#endif
