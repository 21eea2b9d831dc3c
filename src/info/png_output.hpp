// Writing a grayscale or colour picture as a PNG file.
#pragma once

#include <string>

#include "info/picture.hpp"

// Writes image (at least 1 x 1) as an 8-bit grayscale or RGB PNG to the file named by UTF-8 text,
// as open_replacement does: the name gets a whole picture or keeps what it had. Returns false after
// printing why on standard error; every write, the flush and the close are checked.
[[nodiscard]] bool write_png(const std::string& utf8_path, const GrayImage& image);
[[nodiscard]] bool write_png(const std::string& utf8_path, const RgbImage& image);
