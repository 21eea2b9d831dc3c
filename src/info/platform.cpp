#include "info/platform.hpp"

#ifdef _WIN32
#include "platform/utf8.hpp"
#endif

std::filesystem::path path_from_utf8(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

#ifdef _WIN32

FilePtr open_output(const std::string& utf8_path) {
  return FilePtr(_wfopen(wide_from_utf8(utf8_path).c_str(), L"wb"));
}

#else

FilePtr open_output(const std::string& utf8_path) {
  return FilePtr(std::fopen(utf8_path.c_str(), "wb"));
}

#endif
