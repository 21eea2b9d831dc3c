// What differs between Linux and Windows for quorvel-info: arguments and output paths are UTF-8
// inside the program; Windows hands over and takes UTF-16.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "his/input_stream.hpp"

#ifdef _WIN32
// The arguments of a wide entry point as UTF-8.
[[nodiscard]] std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

// The path named by UTF-8 text, on every platform.
[[nodiscard]] std::filesystem::path path_from_utf8(const std::string& text);

// Opens (creating or truncating) a file for writing in binary mode by its UTF-8 name; null when it
// cannot be opened, with errno telling why.
[[nodiscard]] FilePtr open_output(const std::string& utf8_path);
