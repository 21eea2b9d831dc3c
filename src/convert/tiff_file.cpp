#include "convert/tiff_file.hpp"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "his/input_stream.hpp"
#include "image/unpack.hpp"
#include "platform/output_file.hpp"

namespace {

// libtiff writes a page's directory and its small values in many writes of a few bytes, and links
// each directory into the one before it by a write of 4 or 8 bytes back there; they are gathered
// here so that the stream sees a few large writes. Writes larger than half of it go straight on.
constexpr std::size_t GATHER_BYTES = std::size_t{1} << 20U;

// Compressed pages come in strips of about this many bytes of values, which readers may
// decompress one at a time.
constexpr std::uint64_t COMPRESSED_STRIP_BYTES = 256U * 1024U;

// The file as libtiff sees it: the stream, and the bytes gathered for a range of it.
struct GatheredFile {
  std::FILE* stream = nullptr;
  std::vector<char> gathered;
  std::uint64_t gathered_at = 0;  // the file offset of gathered[0]
  std::uint64_t position = 0;     // where libtiff reads or writes next
  std::uint64_t stream_at = 0;    // where the stream stands
  std::uint64_t written_end = 0;  // the end of what reached the stream
  int error = 0;                  // errno of the first failed write
};

std::uint64_t gathered_end(const GatheredFile& file) {
  return file.gathered_at + file.gathered.size();
}

bool write_at(GatheredFile& file, std::uint64_t offset, const char* bytes, std::size_t count) {
  if (file.error != 0) {
    return false;
  }
  if (file.stream_at != offset && !seek_to(file.stream, static_cast<std::int64_t>(offset))) {
    file.error = last_error();
    return false;
  }
  file.stream_at = offset;
  if (std::fwrite(bytes, 1, count, file.stream) != count) {
    file.error = last_error();
    return false;
  }
  file.stream_at += count;
  file.written_end = std::max(file.written_end, file.stream_at);
  return true;
}

bool flush_gathered(GatheredFile& file) {
  if (file.gathered.empty()) {
    return file.error == 0;
  }
  const bool written = write_at(file, file.gathered_at, file.gathered.data(), file.gathered.size());
  file.gathered.clear();
  return written;
}

// Whether count bytes at the position fall within or right after the gathered ones, and fit.
bool joins_gathered(const GatheredFile& file, std::size_t count) {
  if (file.gathered.empty()) {
    return false;
  }
  return file.position >= file.gathered_at && file.position <= gathered_end(file) &&
         file.position - file.gathered_at + count <= GATHER_BYTES;
}

tmsize_t write_proc(thandle_t handle, void* data, tmsize_t size) {
  auto& file = *static_cast<GatheredFile*>(handle);
  const auto count = static_cast<std::size_t>(size);
  const auto* bytes = static_cast<const char*>(data);
  if (!joins_gathered(file, count)) {
    if (!flush_gathered(file)) {
      return -1;
    }
    if (count > GATHER_BYTES / 2) {
      if (!write_at(file, file.position, bytes, count)) {
        return -1;
      }
      file.position += count;
      return size;
    }
    file.gathered_at = file.position;
  }
  const std::size_t at = static_cast<std::size_t>(file.position - file.gathered_at);
  if (at + count > file.gathered.size()) {
    file.gathered.resize(at + count);
  }
  std::memcpy(file.gathered.data() + at, bytes, count);
  file.position += count;
  return size;
}

// libtiff reads back the directories of a stack to give them their pixels.
tmsize_t read_proc(thandle_t handle, void* data, tmsize_t size) {
  auto& file = *static_cast<GatheredFile*>(handle);
  if (!flush_gathered(file) || !seek_to(file.stream, static_cast<std::int64_t>(file.position))) {
    return -1;
  }
  const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(size), file.stream);
  // The next write seeks again: a read may leave the stream anywhere.
  file.stream_at = UINT64_MAX;
  file.position += got;
  return static_cast<tmsize_t>(got);
}

toff_t size_proc(thandle_t handle) {
  const auto& file = *static_cast<GatheredFile*>(handle);
  return std::max(file.written_end, file.gathered.empty() ? 0 : gathered_end(file));
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto& file = *static_cast<GatheredFile*>(handle);
  switch (whence) {
    case SEEK_SET:
      file.position = offset;
      break;
    case SEEK_CUR:
      file.position += offset;
      break;
    case SEEK_END:
      file.position = size_proc(handle) + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return file.position;
}

// The stream belongs to the caller, who finishes it.
int close_proc(thandle_t /*handle*/) {
  return 0;
}

int map_proc(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) {
  return 0;
}

void unmap_proc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

thread_local std::string last_tiff_error;

void keep_error(const char* module, const char* format, va_list arguments) {
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), format, arguments);
  last_tiff_error = module != nullptr && *module != '\0' ? std::string(module) + ": " + text.data()
                                                         : std::string(text.data());
}

std::uint16_t tiff_compression(Compression compression) {
  switch (compression) {
    case Compression::NONE:
      return COMPRESSION_NONE;
    case Compression::DEFLATE:
      return COMPRESSION_ADOBE_DEFLATE;
    case Compression::LZW:
      return COMPRESSION_LZW;
  }
  return COMPRESSION_NONE;
}

}  // namespace

struct TiffHandle {
  GatheredFile file;
  TIFF* tiff = nullptr;
  Compression compression = Compression::NONE;
  std::uint64_t pages_filled = 0;
};

void TiffHandleClose::operator()(TiffHandle* handle) const noexcept {
  if (handle->tiff != nullptr) {
    TIFFCleanup(handle->tiff);
  }
  delete handle;  // NOLINT(cppcoreguidelines-owning-memory): the handle's one owner
}

namespace {

// Rows per strip: a page uncompressed is one strip, written as it is; compressed, strips of about
// COMPRESSED_STRIP_BYTES.
std::uint32_t rows_per_strip(const PageTags& tags, Compression compression) {
  if (compression == Compression::NONE) {
    return tags.height;
  }
  const std::uint64_t row_bytes = std::uint64_t{tags.width} * 2U;
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(COMPRESSED_STRIP_BYTES / row_bytes, 1U, tags.height));
}

bool set_page_tags(TIFF* tiff, const PageTags& tags, Compression compression) {
  const bool compressed = compression != Compression::NONE;
  // Each value as the C promotions hand it to libtiff's variable arguments.
  bool set = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, tags.width) == 1 &&
             TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, tags.height) == 1 &&
             TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) == 1 &&
             TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) == 1 &&
             TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == 1 &&
             TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
             TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
             TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip(tags, compression)) == 1 &&
             TIFFSetField(tiff, TIFFTAG_COMPRESSION, tiff_compression(compression)) == 1 &&
             (!compressed || TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1);
  // The offsets are in pixels: a resolution of one pixel per unit, of no named unit.
  set = set && TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) == 1 &&
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 1.0) == 1 &&
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 1.0) == 1 &&
        TIFFSetField(tiff, TIFFTAG_XPOSITION, static_cast<double>(tags.x_offset)) == 1 &&
        TIFFSetField(tiff, TIFFTAG_YPOSITION, static_cast<double>(tags.y_offset)) == 1 &&
        TIFFSetField(tiff, TIFFTAG_SOFTWARE, "quorvel-convert " QUORVEL_VERSION) == 1;
  set = set && (tags.comment.empty() ||
                TIFFSetField(tiff, TIFFTAG_PAGENAME, tags.comment.c_str()) == 1);
  return set && (tags.description.empty() ||
                 TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, tags.description.c_str()) == 1);
}

// libtiff compresses numbers of the machine; an uncompressed page goes out as the file has it.
bool write_pixels(TIFF* tiff, Compression compression, std::span<std::uint16_t> values) {
  if (compression == Compression::NONE) {
    return TIFFWriteRawStrip(tiff, 0, values.data(), static_cast<tmsize_t>(values.size_bytes())) >=
           0;
  }
  if constexpr (std::endian::native == std::endian::big) {
    std::transform(values.begin(), values.end(), values.begin(), from_file_order);
  }
  const tmsize_t strip_bytes = TIFFStripSize(tiff);
  const auto total = static_cast<tmsize_t>(values.size_bytes());
  auto* bytes = reinterpret_cast<std::uint8_t*>(values.data());  // NOLINT: libtiff takes bytes
  std::uint32_t strip = 0;
  for (tmsize_t done = 0; done < total; done += strip_bytes, ++strip) {
    if (TIFFWriteEncodedStrip(tiff, strip, bytes + done, std::min(strip_bytes, total - done)) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool open_tiff(std::FILE* stream, TiffFormat format, Compression compression,
               TiffOutput& output) {
  last_tiff_error.clear();
  output.handle.reset(new TiffHandle);  // NOLINT(cppcoreguidelines-owning-memory)
  TiffHandle& handle = *output.handle;
  handle.compression = compression;
  handle.file.stream = stream;
  handle.file.gathered.reserve(GATHER_BYTES);
  // Writes go straight to the system; they are gathered here already.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  handle.tiff = TIFFClientOpen("output", format == TiffFormat::BIG ? "w8l" : "wl", &handle.file,
                               read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                               unmap_proc);
  return handle.tiff != nullptr;
}

bool add_page_tags(TiffOutput& output, const PageTags& tags) {
  TiffHandle& handle = *output.handle;
  // The strips' places are written once the pixels are in, after every page's directory.
  return set_page_tags(handle.tiff, tags, handle.compression) &&
         TIFFDeferStrileArrayWriting(handle.tiff) == 1 &&
         TIFFWriteCheck(handle.tiff, 0, "add_page_tags") == 1 &&
         TIFFWriteDirectory(handle.tiff) == 1;
}

bool fill_next_page(TiffOutput& output, std::span<std::uint16_t> values) {
  TiffHandle& handle = *output.handle;
  const bool at_page = handle.pages_filled == 0 ? TIFFSetDirectory(handle.tiff, 0) == 1
                                                : TIFFReadDirectory(handle.tiff) == 1;
  ++handle.pages_filled;
  return at_page && write_pixels(handle.tiff, handle.compression, values) &&
         TIFFForceStrileArrayWriting(handle.tiff) == 1;
}

bool write_page(TiffOutput& output, const PageTags& tags, std::span<std::uint16_t> values) {
  TiffHandle& handle = *output.handle;
  return set_page_tags(handle.tiff, tags, handle.compression) &&
         write_pixels(handle.tiff, handle.compression, values) &&
         TIFFWriteDirectory(handle.tiff) == 1;
}

int close_tiff(TiffOutput& output) {
  TiffHandle& handle = *output.handle;
  const bool flushed = TIFFFlush(handle.tiff) == 1;
  const bool written = flush_gathered(handle.file);
  const int error = handle.file.error;
  output.handle.reset();
  if (error != 0) {
    return error;
  }
  return flushed && written ? 0 : EIO;
}

int tiff_write_error(const TiffOutput& output) {
  return output.handle->file.error;
}

std::string tiff_error_text() {
  return last_tiff_error;
}

void quiet_tiff_messages() {
  TIFFSetErrorHandler(keep_error);
  TIFFSetWarningHandler(nullptr);
}

TiffFormat tiff_format_for(std::uint64_t pages, std::uint32_t width, std::uint32_t height,
                           std::uint64_t comment_bytes) {
  // Beside the pixels, a page's directory, its tags' values and its strips' places: a few hundred
  // bytes, and the strips of a compressed page may grow a little beyond their values.
  constexpr std::uint64_t PAGE_OVERHEAD = 1024;
  const std::uint64_t pixel_bytes = std::uint64_t{width} * height * 2U;
  const std::uint64_t page_bytes = pixel_bytes + pixel_bytes / 256U + PAGE_OVERHEAD;
  const std::uint64_t classic_limit = UINT32_MAX;
  if (comment_bytes >= classic_limit ||
      (pages > 0 && page_bytes > (classic_limit - comment_bytes) / pages)) {
    return TiffFormat::BIG;
  }
  return TiffFormat::CLASSIC;
}
