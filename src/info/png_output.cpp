#include "info/png_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "companion/program_message.hpp"
#include "platform/console_text.hpp"
#include "platform/output_file.hpp"

// The one place that compiles stb_image_write; the program's own stdio does the file output.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

struct Output {
  std::FILE* file;
  int error;  // errno of the first write that failed, 0 while none has
};

void write_chunk(void* context, void* data, int size) {
  auto* output = static_cast<Output*>(context);
  const auto length = static_cast<std::size_t>(size);
  if (output->error == 0 && std::fwrite(data, 1, length, output->file) != length) {
    output->error = last_error();
  }
}

bool fail(const std::string& path, const std::string& reason) {
  print_program_message(INFO_PROGRAM, "cannot write %s: %s\n", path.c_str(), reason.c_str());
  return false;
}

struct PixelRows {
  int width;
  int height;
  int channels;
  const std::uint8_t* pixels;
};

bool write_pixels(const std::string& utf8_path, PixelRows rows) {
  Replacement file;
  if (const std::optional<std::string> problem = open_replacement(utf8_path, file)) {
    return fail(utf8_path, *problem);
  }
  Output output{file.stream.get(), 0};
  // stb tries five filters on every row and keeps the one that looks best; "sub" alone (each byte
  // less the one to its left) packs detector frames as tightly in a fraction of the time. Level 5
  // is stb's shortest search for repeats: noisy frames hold few of them to find.
  stbi_write_force_png_filter = 1;
  stbi_write_png_compression_level = 5;
  const int encoded =
      stbi_write_png_to_func(write_chunk, &output, rows.width, rows.height, rows.channels,
                             rows.pixels, rows.width * rows.channels);
  if (encoded == 0) {
    return fail(utf8_path, "not enough memory to encode the picture");
  }
  if (const std::optional<std::string> problem = finish_replacement(file, output.error)) {
    return fail(utf8_path, *problem);
  }
  return true;
}

}  // namespace

bool write_png(const std::string& utf8_path, const GrayImage& image) {
  return write_pixels(utf8_path, {image.width, image.height, 1, image.pixels.data()});
}

bool write_png(const std::string& utf8_path, const RgbImage& image) {
  return write_pixels(utf8_path, {image.width, image.height, 3, image.pixels.data()});
}

std::FILE* legend_stream(const std::string& utf8_path) {
  const std::optional<FileIdentity> output = identity_of_stream(stdout);
  return output && names_file(utf8_path, *output) ? stderr : stdout;
}
