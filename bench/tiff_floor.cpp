// What libtiff itself costs a stack: PAGES pages of WIDTH x HEIGHT 16-bit values, each given the
// tags quorvel-convert gives a page and written as one raw strip, into a file that keeps nothing
// (its writes are dropped, so no I/O is timed and nothing is read or widened); with "each", every
// page a TIFF of its own, as --each writes them. bench/convert.sh times it beside the stack and its
// floor: for small pages it is the part of the time that no change outside libtiff takes away.
// Usage: tiff_floor PAGES WIDTH HEIGHT [each]
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A file that keeps nothing: writes are dropped, reads give zeros, its length is what was written.
struct NullFile {
  toff_t position = 0;
  toff_t end = 0;
};

tmsize_t write_nothing(thandle_t handle, void* /*data*/, tmsize_t size) {
  auto& file = *static_cast<NullFile*>(handle);
  file.position += static_cast<toff_t>(size);
  file.end = std::max(file.end, file.position);
  return size;
}

tmsize_t read_zeros(thandle_t /*handle*/, void* data, tmsize_t size) {
  std::fill_n(static_cast<char*>(data), size, '\0');
  return size;
}

toff_t seek(thandle_t handle, toff_t offset, int whence) {
  auto& file = *static_cast<NullFile*>(handle);
  file.position = whence == SEEK_SET   ? offset
                  : whence == SEEK_CUR ? file.position + offset
                                       : file.end + offset;
  return file.position;
}

toff_t size(thandle_t handle) {
  return static_cast<NullFile*>(handle)->end;
}

int close_nothing(thandle_t /*handle*/) {
  return 0;
}

int map_nothing(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) {
  return 0;
}

void unmap_nothing(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

bool write_pages(TIFF* tiff, unsigned long pages, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint16_t> values(std::size_t{width} * height);
  for (unsigned long page = 0; page < pages; ++page) {
    const std::string comment = "frame " + std::to_string(page + 1);
    const bool set = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 1.0) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 1.0) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_XPOSITION, 0.0) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_YPOSITION, 0.0) == 1 &&
                     TIFFSetField(tiff, TIFFTAG_SOFTWARE, "tiff_floor") == 1 &&
                     TIFFSetField(tiff, TIFFTAG_PAGENAME, comment.c_str()) == 1;
    if (!set ||
        TIFFWriteRawStrip(tiff, 0, values.data(),
                          static_cast<tmsize_t>(values.size() * sizeof(std::uint16_t))) < 0 ||
        TIFFWriteDirectory(tiff) != 1) {
      return false;
    }
  }
  return true;
}

// Writes the pages into one TIFF.
bool write_tiff(unsigned long pages, std::uint32_t width, std::uint32_t height) {
  NullFile file;
  TIFF* tiff = TIFFClientOpen("floor", "wl", &file, read_zeros, write_nothing, seek, close_nothing,
                              size, map_nothing, unmap_nothing);
  const bool written = tiff != nullptr && write_pages(tiff, pages, width, height);
  if (tiff != nullptr) {
    TIFFClose(tiff);
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  const bool each = argc == 5 && std::string(argv[4]) == "each";
  if (argc != 4 && !each) {
    std::fputs("usage: tiff_floor PAGES WIDTH HEIGHT [each]\n", stderr);
    return 2;
  }
  const unsigned long pages = std::stoul(argv[1]);
  const auto width = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const auto height = static_cast<std::uint32_t>(std::stoul(argv[3]));
  bool written = true;
  if (each) {
    for (unsigned long page = 0; page < pages && written; ++page) {
      written = write_tiff(1, width, height);
    }
  } else {
    written = write_tiff(pages, width, height);
  }
  if (!written) {
    std::fputs("tiff_floor: libtiff failed\n", stderr);
    return 1;
  }
  return 0;
}
