// Output files of quorvel-info by UTF-8 names, which Windows takes as UTF-16.
#pragma once

#include <filesystem>
#include <string>

#include "his/input_stream.hpp"

// The path named by UTF-8 text, on every platform.
[[nodiscard]] std::filesystem::path path_from_utf8(const std::string& text);

// Opens (creating or truncating) a file for writing in binary mode by its UTF-8 name; null when it
// cannot be opened, with errno telling why.
[[nodiscard]] FilePtr open_output(const std::string& utf8_path);
