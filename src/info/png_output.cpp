#include "info/png_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "info/deflate.hpp"
#include "info/platform.hpp"

namespace {

// stb_image_write's hook for the zlib stream (see deflate.hpp); the buffer it returns is freed by
// stb with free(). Null when memory runs out, which stb reports as a failed write.
unsigned char* compress_for_png(const unsigned char* data, int size, int* compressed_size,
                                int /*quality*/) {
  try {
    const std::vector<std::uint8_t> stream = zlib_compress({data, static_cast<std::size_t>(size)});
    auto* out = static_cast<unsigned char*>(std::malloc(stream.size()));
    if (out != nullptr) {
      std::memcpy(out, stream.data(), stream.size());
      *compressed_size = static_cast<int>(stream.size());
    }
    return out;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// The one place that compiles stb_image_write; the program's own stdio does the file output.
#define STBIW_ZLIB_COMPRESS compress_for_png
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

struct Output {
  std::FILE* file;
  bool failed;
};

void write_chunk(void* context, void* data, int size) {
  auto* output = static_cast<Output*>(context);
  const auto length = static_cast<std::size_t>(size);
  if (!output->failed && std::fwrite(data, 1, length, output->file) != length) {
    output->failed = true;
  }
}

// No half-written picture is left behind.
bool fail(const std::string& path, const std::string& reason, bool remove) {
  std::fprintf(stderr, "quorvel-info: cannot write %s: %s\n", path.c_str(), reason.c_str());
  if (remove) {
    std::error_code ignored;
    std::filesystem::remove(path_from_utf8(path), ignored);
  }
  return false;
}

}  // namespace

bool write_png(const std::string& utf8_path, const GrayImage& image) {
  FilePtr file = open_output(utf8_path);
  if (!file) {
    return fail(utf8_path, std::strerror(errno), false);
  }
  Output output{file.get(), false};
  const int encoded = stbi_write_png_to_func(write_chunk, &output, image.width, image.height, 1,
                                             image.pixels.data(), image.width);
  if (encoded == 0) {
    file.reset();
    return fail(utf8_path, "not enough memory to encode the picture", true);
  }
  // A failed flush is a failed write: the close is checked too.
  const bool written = !output.failed && std::fclose(file.release()) == 0;
  if (!written) {
    const std::string reason = std::strerror(errno);
    file.reset();
    return fail(utf8_path, reason, true);
  }
  return true;
}
