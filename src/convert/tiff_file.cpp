#include "convert/tiff_file.hpp"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "his/input_stream.hpp"
#include "image/unpack.hpp"
#include "platform/output_file.hpp"

namespace {

// libtiff reads and writes a page's directory in many pieces of a few bytes, writes a stack's
// directories first and reads each back to give it its pixels, and links each directory into the
// one before it by a write of 4 or 8 bytes back there. The file is therefore held in blocks, a few
// of them at a time, each written back in one piece when it leaves: the stream sees few reads and
// writes. Writes of a block or more go straight on.
constexpr std::size_t BLOCK_BYTES = std::size_t{64} * 1024U;
constexpr std::size_t CACHED_BLOCKS = 32;

// Compressed pages come in strips of about this many bytes of values, which readers may
// decompress one at a time.
constexpr std::uint64_t COMPRESSED_STRIP_BYTES = std::uint64_t{256} * 1024U;

struct CachedBlock {
  std::uint64_t index = UINT64_MAX;  // the block's place in the file, in blocks; none yet
  // BLOCK_BYTES, not cleared: a TIFF of one small page would otherwise clear 64 KiB to write a few.
  std::unique_ptr<std::array<char, BLOCK_BYTES>> bytes;
  std::size_t filled = 0;  // the bytes from the block's start that hold the file's; zeros follow
  // The bytes written since the block was loaded, from the first to the last: only they are written
  // back (a TIFF's header is 8 bytes in a block of pixels already stored).
  std::size_t dirty_from = BLOCK_BYTES;
  std::size_t dirty_to = 0;
  std::uint64_t last_used = 0;
};

// The file as libtiff sees it.
struct CachedFile {
  std::FILE* stream = nullptr;
  std::vector<CachedBlock> blocks;
  std::uint64_t position = 0;    // where libtiff reads or writes next
  std::uint64_t end = 0;         // the file's length, as libtiff has written it
  std::uint64_t stored_end = 0;  // the end of what reached the stream
  std::uint64_t stream_at = 0;   // where the stream stands (UINT64_MAX: unknown, after a failure)
  std::uint64_t uses = 0;
  int error = 0;  // errno of the first read or write that failed
};

bool move_stream(CachedFile& file, std::uint64_t offset) {
  if (file.stream_at == offset) {
    return true;
  }
  file.stream_at = UINT64_MAX;
  if (!seek_to(file.stream, static_cast<std::int64_t>(offset))) {
    file.error = file.error != 0 ? file.error : last_error();
    return false;
  }
  file.stream_at = offset;
  return true;
}

bool store(CachedFile& file, std::uint64_t offset, const char* bytes, std::size_t count) {
  if (file.error != 0 || !move_stream(file, offset)) {
    return false;
  }
  if (std::fwrite(bytes, 1, count, file.stream) != count) {
    file.error = last_error();
    file.stream_at = UINT64_MAX;
    return false;
  }
  file.stream_at += count;
  file.stored_end = std::max(file.stored_end, file.stream_at);
  return true;
}

// Zeros up to `at` where the block's bytes from the file end before it.
void fill_to(CachedBlock& block, std::size_t at) {
  if (at > block.filled) {
    std::memset(block.bytes->data() + block.filled, 0, at - block.filled);
    block.filled = at;
  }
}

// Puts count bytes at `within` the block.
void put_in_block(CachedBlock& block, std::size_t within, const char* bytes, std::size_t count) {
  fill_to(block, within);
  std::memcpy(block.bytes->data() + within, bytes, count);
  block.filled = std::max(block.filled, within + count);
}

bool is_dirty(const CachedBlock& block) {
  return block.dirty_from < block.dirty_to;
}

bool write_back(CachedFile& file, CachedBlock& block) {
  if (!is_dirty(block)) {
    return true;
  }
  const std::size_t from = block.dirty_from;
  const std::size_t to = block.dirty_to;
  block.dirty_from = BLOCK_BYTES;
  block.dirty_to = 0;
  return store(file, block.index * BLOCK_BYTES + from, block.bytes->data() + from, to - from);
}

// The block's bytes as the file holds them: what reached the stream, and zeros past it.
bool load(CachedFile& file, CachedBlock& block) {
  block.filled = 0;
  const std::uint64_t start = block.index * BLOCK_BYTES;
  if (start >= file.stored_end) {
    return true;
  }
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_BYTES, file.stored_end - start));
  if (file.error != 0 || !move_stream(file, start)) {
    return false;
  }
  file.stream_at = UINT64_MAX;
  if (std::fread(block.bytes->data(), 1, count, file.stream) != count) {
    file.error = last_error();
    return false;
  }
  block.filled = count;
  file.stream_at = start + count;
  return true;
}

// The cached block of that index, taking the place of the one used longest ago; null when the
// stream failed. `whole` skips loading a block that is about to be overwritten in full.
CachedBlock* block_at(CachedFile& file, std::uint64_t index, bool whole) {
  CachedBlock* oldest = &file.blocks.front();
  for (CachedBlock& block : file.blocks) {
    if (block.index == index) {
      block.last_used = ++file.uses;
      return &block;
    }
    oldest = block.last_used < oldest->last_used ? &block : oldest;
  }
  if (!write_back(file, *oldest)) {
    return nullptr;
  }
  // Memory for a block when it is first used: a TIFF of one small page needs one block.
  if (!oldest->bytes) {
    oldest->bytes = std::make_unique_for_overwrite<std::array<char, BLOCK_BYTES>>();
  }
  oldest->index = index;
  oldest->last_used = ++file.uses;
  oldest->filled = 0;
  if (!whole && !load(file, *oldest)) {
    oldest->index = UINT64_MAX;
    return nullptr;
  }
  return oldest;
}

// Copies what a write puts into the blocks that are cached, so that they stay as the file is.
void update_cached(CachedFile& file, std::uint64_t offset, const char* bytes, std::size_t count) {
  for (CachedBlock& block : file.blocks) {
    const std::uint64_t start = block.index * BLOCK_BYTES;
    if (block.index == UINT64_MAX || start >= offset + count || start + BLOCK_BYTES <= offset) {
      continue;
    }
    const std::uint64_t from = std::max(start, offset);
    const std::uint64_t to = std::min(start + BLOCK_BYTES, offset + count);
    // Within one block: each difference is below BLOCK_BYTES.
    put_in_block(block, static_cast<std::size_t>(from - start),
                 bytes + static_cast<std::size_t>(from - offset),
                 static_cast<std::size_t>(to - from));
  }
}

tmsize_t write_proc(thandle_t handle, void* data, tmsize_t size) {
  auto& file = *static_cast<CachedFile*>(handle);
  const auto count = static_cast<std::size_t>(size);
  const auto* bytes = static_cast<const char*>(data);
  if (count >= BLOCK_BYTES) {
    update_cached(file, file.position, bytes, count);
    if (!store(file, file.position, bytes, count)) {
      return -1;
    }
  } else {
    for (std::size_t done = 0; done < count;) {
      const std::uint64_t at = file.position + done;
      const std::size_t within = at % BLOCK_BYTES;
      const std::size_t piece = std::min(count - done, BLOCK_BYTES - within);
      CachedBlock* block = block_at(file, at / BLOCK_BYTES, piece == BLOCK_BYTES);
      if (block == nullptr) {
        return -1;
      }
      put_in_block(*block, within, bytes + done, piece);
      block->dirty_from = std::min(block->dirty_from, within);
      block->dirty_to = std::max(block->dirty_to, within + piece);
      done += piece;
    }
  }
  file.position += count;
  file.end = std::max(file.end, file.position);
  return size;
}

// libtiff reads back the directories of a stack to give them their pixels.
tmsize_t read_proc(thandle_t handle, void* data, tmsize_t size) {
  auto& file = *static_cast<CachedFile*>(handle);
  const std::uint64_t left = file.end - std::min(file.position, file.end);
  const auto count =
      static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size)));
  auto* bytes = static_cast<char*>(data);
  for (std::size_t done = 0; done < count;) {
    const std::uint64_t at = file.position + done;
    const std::size_t within = at % BLOCK_BYTES;
    const std::size_t piece = std::min(count - done, BLOCK_BYTES - within);
    CachedBlock* block = block_at(file, at / BLOCK_BYTES, false);
    if (block == nullptr) {
      return -1;
    }
    const std::size_t held = std::min(piece, block->filled - std::min(block->filled, within));
    std::memcpy(bytes + done, block->bytes->data() + within, held);
    std::memset(bytes + done + held, 0, piece - held);
    done += piece;
  }
  file.position += count;
  return static_cast<tmsize_t>(count);
}

toff_t size_proc(thandle_t handle) {
  return static_cast<const CachedFile*>(handle)->end;
}

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto& file = *static_cast<CachedFile*>(handle);
  switch (whence) {
    case SEEK_SET:
      file.position = offset;
      break;
    case SEEK_CUR:
      file.position += offset;
      break;
    case SEEK_END:
      file.position = file.end + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return file.position;
}

bool write_back_all(CachedFile& file) {
  std::vector<CachedBlock*> dirty;
  for (CachedBlock& block : file.blocks) {
    if (is_dirty(block)) {
      dirty.push_back(&block);
    }
  }
  // In file order: the stream moves forward.
  std::sort(dirty.begin(), dirty.end(),
            [](const CachedBlock* a, const CachedBlock* b) { return a->index < b->index; });
  bool written = true;
  for (CachedBlock* block : dirty) {
    written = write_back(file, *block) && written;
  }
  return written && file.error == 0;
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
  CachedFile file;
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
  set = set &&
        (tags.comment.empty() || TIFFSetField(tiff, TIFFTAG_PAGENAME, tags.comment.c_str()) == 1);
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

bool open_tiff(std::FILE* stream, TiffFormat format, Compression compression, TiffOutput& output) {
  last_tiff_error.clear();
  output.handle.reset(new TiffHandle);  // NOLINT(cppcoreguidelines-owning-memory)
  TiffHandle& handle = *output.handle;
  handle.compression = compression;
  handle.file.stream = stream;
  handle.file.blocks.resize(CACHED_BLOCKS);
  // Reads and writes go straight to the system: the blocks gather them already.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  handle.tiff =
      TIFFClientOpen("output", format == TiffFormat::BIG ? "w8l" : "wl", &handle.file, read_proc,
                     write_proc, seek_proc, close_proc, size_proc, map_proc, unmap_proc);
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

bool write_page_12bit(TiffOutput& output, const PageTags& tags,
                      std::span<const std::uint8_t> packed, std::span<std::uint16_t> chunk) {
  TiffHandle& handle = *output.handle;
  assert(handle.compression == Compression::NONE && chunk.size() % 2 == 0 && !chunk.empty());
  // Each piece is appended to the page's one strip.
  return set_page_tags(handle.tiff, tags, handle.compression) &&
         widen_in_pieces(packed, chunk, chunk.size(),
                         [&handle](std::span<std::uint16_t> values) {
                           return TIFFWriteRawStrip(handle.tiff, 0, values.data(),
                                                    static_cast<tmsize_t>(values.size_bytes())) >=
                                  0;
                         }) &&
         TIFFWriteDirectory(handle.tiff) == 1;
}

int close_tiff(TiffOutput& output) {
  TiffHandle& handle = *output.handle;
  const bool flushed = TIFFFlush(handle.tiff) == 1;
  const bool written = write_back_all(handle.file);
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
