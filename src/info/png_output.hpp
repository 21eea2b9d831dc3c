// Writing a grayscale or colour picture as a PNG file.
#pragma once

#include <cstdio>
#include <string>

#include "info/picture.hpp"

// Writes image (at least 1 x 1) as an 8-bit grayscale or RGB PNG to the file named by UTF-8 text,
// as open_replacement does: the name gets a whole picture or keeps what it had. Returns false after
// printing why on standard error; every write, the flush and the close are checked.
[[nodiscard]] bool write_png(const std::string& utf8_path, const GrayImage& image);
[[nodiscard]] bool write_png(const std::string& utf8_path, const RgbImage& image);

// Where the lines about a picture go: standard error when the picture went to standard output
// itself (by /dev/stdout or any other name of its file or pipe), so that the stream holds the
// picture alone; standard output otherwise.
[[nodiscard]] std::FILE* legend_stream(const std::string& utf8_path);
