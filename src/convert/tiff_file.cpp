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
#include "platform/utf8.hpp"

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
    case Compression::DEFLATE_PREDICTOR:
      return COMPRESSION_ADOBE_DEFLATE;
    case Compression::LZW:
    case Compression::LZW_PREDICTOR:
      return COMPRESSION_LZW;
  }
  return COMPRESSION_NONE;
}

bool uses_predictor(Compression compression) {
  return compression == Compression::DEFLATE_PREDICTOR || compression == Compression::LZW_PREDICTOR;
}

// ImageJ's metadata tags, which libtiff does not know: the byte counts of the metadata's pieces
// (its header first), and the pieces themselves.
constexpr ttag_t TAG_IMAGEJ_BYTE_COUNTS = 50838;
constexpr ttag_t TAG_IMAGEJ_METADATA = 50839;
std::array<char, 21> imagej_byte_counts_name{"IJMetadataByteCounts"};
std::array<char, 11> imagej_metadata_name{"IJMetadata"};
const std::array<TIFFFieldInfo, 2> IMAGEJ_FIELDS{{
    {TAG_IMAGEJ_BYTE_COUNTS, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG, FIELD_CUSTOM, 1, 1,
     imagej_byte_counts_name.data()},
    {TAG_IMAGEJ_METADATA, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1,
     imagej_metadata_name.data()},
}};

TIFFExtendProc earlier_extender = nullptr;

// libtiff sets up the fields of every directory anew, written or read back: each gets ImageJ's.
void add_imagej_fields(TIFF* tiff) {
  static_cast<void>(TIFFMergeFieldInfo(tiff, IMAGEJ_FIELDS.data(), IMAGEJ_FIELDS.size()));
  if (earlier_extender != nullptr) {
    earlier_extender(tiff);
  }
}

void know_imagej_fields() {
  static const bool known = [] {
    earlier_extender = TIFFSetTagExtender(add_imagej_fields);
    return true;
  }();
  static_cast<void>(known);
}

// ImageJ's metadata of slice labels, as ImageJ writes it: a header ("IJIJ", then the type "labl"
// and the number of labels) and each label in UTF-16, one piece each. ImageJ reads the numbers and
// the UTF-16 in the file's byte order (little-endian here), as tifffile writes them too.
constexpr std::uint32_t LABELS_HEADER_BYTES = 12;
// The labels are held until the first directory is written, at the end of a stack written in one
// pass: past this size (a thousand bytes for each of 64 000 frames) they are dropped, and the
// comments stay in PageName only, rather than a file of millions of frames or of very long
// comments holding the memory of as many labels.
constexpr std::size_t LABELS_MAX_BYTES = std::size_t{64} * 1024 * 1024;

struct SliceLabels {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(LABELS_HEADER_BYTES);
  std::vector<std::uint32_t> counts{LABELS_HEADER_BYTES};
  bool any = false;      // a label not empty: without one, no metadata is written
  bool dropped = false;  // past LABELS_MAX_BYTES
};

void put_little_endian(std::uint8_t* at, std::uint32_t value) {
  for (std::size_t k = 0; k < 4; ++k) {
    at[k] = static_cast<std::uint8_t>(value >> (8U * k));  // NOLINT: a byte of four
  }
}

// A frame's comment, UTF-8 where it is valid (another byte becomes U+FFFD), as the next label.
void add_label(SliceLabels& labels, const std::string& comment) {
  if (labels.dropped) {
    return;
  }
  const std::u16string text = utf16_from_utf8(comment);
  const std::size_t held = labels.bytes.size() + labels.counts.size() * sizeof(std::uint32_t);
  if (held + text.size() * 2 + sizeof(std::uint32_t) > LABELS_MAX_BYTES) {
    labels = SliceLabels{};
    labels.dropped = true;
    return;
  }
  for (const char16_t unit : text) {
    labels.bytes.push_back(static_cast<std::uint8_t>(unit & 0xFFU));
    labels.bytes.push_back(static_cast<std::uint8_t>(unit >> 8U));
  }
  labels.counts.push_back(static_cast<std::uint32_t>(text.size() * 2));
  labels.any = labels.any || !text.empty();
}

bool set_label_tags(TIFF* tiff, SliceLabels& labels) {
  if (!labels.any) {
    return true;
  }
  constexpr std::uint32_t MAGIC = 0x494A494A;   // "IJIJ"
  constexpr std::uint32_t LABELS = 0x6C61626C;  // "labl"
  put_little_endian(labels.bytes.data(), MAGIC);
  put_little_endian(labels.bytes.data() + 4, LABELS);
  put_little_endian(labels.bytes.data() + 8, static_cast<std::uint32_t>(labels.counts.size() - 1));
  return TIFFSetField(tiff, TAG_IMAGEJ_BYTE_COUNTS,
                      static_cast<std::uint32_t>(labels.counts.size()),
                      labels.counts.data()) == 1 &&
         TIFFSetField(tiff, TAG_IMAGEJ_METADATA, static_cast<std::uint32_t>(labels.bytes.size()),
                      labels.bytes.data()) == 1;
}

}  // namespace

struct TiffHandle {
  CachedFile file;
  TIFF* tiff = nullptr;
  TiffFormat format = TiffFormat::CLASSIC;
  Compression compression = Compression::NONE;
  std::uint64_t pages_filled = 0;
  std::uint64_t pages_added = 0;
  bool first_directory_written = false;
  SliceLabels labels;           // of every page so far
  PageTags first_page;          // IMAGEJ_BLOCK: its directory waits for every page's label
  std::uint64_t block_end = 0;  // IMAGEJ_BLOCK: where the pixels of the next page go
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
             (!uses_predictor(compression) ||
              TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1);
  // The offsets are in pixels: XPosition and YPosition count in units of ResolutionUnit, here one
  // pixel each. The unit is left to TIFF's default (inch) rather than written as "none", which
  // ImageJ takes for a calibration in a unit of no name ("1 pixels per " in Show Info, a blank unit
  // in its measurements); without the tag ImageJ keeps the image in pixels. Without a resolution
  // at all the positions would count in nothing.
  set = set && TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 1.0) == 1 &&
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
  assert(format != TiffFormat::IMAGEJ_BLOCK || compression == Compression::NONE);
  last_tiff_error.clear();
  know_imagej_fields();
  output.handle.reset(new TiffHandle);  // NOLINT(cppcoreguidelines-owning-memory)
  TiffHandle& handle = *output.handle;
  handle.format = format;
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

namespace {

// A page's tags, and in the first directory the labels of the pages added so far.
bool set_directory_tags(TiffHandle& handle, const PageTags& tags) {
  const bool first = !handle.first_directory_written;
  handle.first_directory_written = true;
  return set_page_tags(handle.tiff, tags, handle.compression) &&
         (!first || set_label_tags(handle.tiff, handle.labels));
}

bool write_directory_before_pixels(TiffHandle& handle, const PageTags& tags) {
  // The strips' places are written once the pixels are in, after every page's directory.
  return set_directory_tags(handle, tags) && TIFFDeferStrileArrayWriting(handle.tiff) == 1 &&
         TIFFWriteCheck(handle.tiff, 0, "add_page_tags") == 1 &&
         TIFFWriteDirectory(handle.tiff) == 1;
}

// The first page of an IMAGEJ_BLOCK TIFF, its directory now holding every page's label: libtiff
// writes it, then the converter alone adds to the file, as libtiff refuses to write past 4 GiB in
// classic TIFF. Its strip must end the file for the other pages' pixels to follow it.
bool start_block(TiffHandle& handle, std::span<std::uint16_t> values) {
  if (!write_directory_before_pixels(handle, handle.first_page) ||
      TIFFSetDirectory(handle.tiff, 0) != 1 ||
      !write_pixels(handle.tiff, handle.compression, values) ||
      TIFFForceStrileArrayWriting(handle.tiff) != 1 || TIFFFlush(handle.tiff) != 1) {
    return false;
  }
  const std::uint64_t strip_end =
      TIFFGetStrileOffset(handle.tiff, 0) + TIFFGetStrileByteCount(handle.tiff, 0);
  if (strip_end != handle.file.end) {
    last_tiff_error = "the first page's pixels do not end the file";
    return false;
  }
  handle.block_end = strip_end;
  return true;
}

bool add_to_block(TiffHandle& handle, std::span<std::uint16_t> values) {
  handle.file.position = handle.block_end;
  const auto bytes = static_cast<tmsize_t>(values.size_bytes());
  if (write_proc(&handle.file, values.data(), bytes) != bytes) {
    return false;
  }
  handle.block_end += values.size_bytes();
  return true;
}

void add_page_label(TiffHandle& handle, const std::string& comment) {
  add_label(handle.labels, comment);
  ++handle.pages_added;
}

// The labels of every page into the first directory, which libtiff writes anew at the file's end:
// it was written before later pages brought theirs. (A single page's directory has its label, and
// ImageJ's layout writes its one directory once every label is known.) Labels dropped for their
// size leave none, rather than the first page's alone.
bool label_first_directory(TiffHandle& handle) {
  const SliceLabels& labels = handle.labels;
  if (handle.format == TiffFormat::IMAGEJ_BLOCK || handle.pages_added <= 1 ||
      (!labels.any && !labels.dropped)) {
    return true;
  }
  if (TIFFSetDirectory(handle.tiff, 0) != 1) {
    return false;
  }
  const bool set = labels.dropped ? TIFFUnsetField(handle.tiff, TAG_IMAGEJ_BYTE_COUNTS) == 1 &&
                                        TIFFUnsetField(handle.tiff, TAG_IMAGEJ_METADATA) == 1
                                  : set_label_tags(handle.tiff, handle.labels);
  return set && TIFFRewriteDirectory(handle.tiff) == 1;
}

}  // namespace

bool add_page_tags(TiffOutput& output, const PageTags& tags) {
  TiffHandle& handle = *output.handle;
  add_page_label(handle, tags.comment);
  if (handle.format == TiffFormat::IMAGEJ_BLOCK) {
    if (handle.pages_added == 1) {
      handle.first_page = tags;
    }
    return true;
  }
  return write_directory_before_pixels(handle, tags);
}

bool fill_next_page(TiffOutput& output, std::span<std::uint16_t> values) {
  TiffHandle& handle = *output.handle;
  const std::uint64_t page = handle.pages_filled++;
  if (handle.format == TiffFormat::IMAGEJ_BLOCK) {
    return page == 0 ? start_block(handle, values) : add_to_block(handle, values);
  }
  const bool at_page =
      page == 0 ? TIFFSetDirectory(handle.tiff, 0) == 1 : TIFFReadDirectory(handle.tiff) == 1;
  return at_page && write_pixels(handle.tiff, handle.compression, values) &&
         TIFFForceStrileArrayWriting(handle.tiff) == 1;
}

bool write_page(TiffOutput& output, const PageTags& tags, std::span<std::uint16_t> values) {
  TiffHandle& handle = *output.handle;
  add_page_label(handle, tags.comment);
  return set_directory_tags(handle, tags) &&
         write_pixels(handle.tiff, handle.compression, values) &&
         TIFFWriteDirectory(handle.tiff) == 1;
}

bool write_page_12bit(TiffOutput& output, const PageTags& tags,
                      std::span<const std::uint8_t> packed, std::span<std::uint16_t> chunk) {
  TiffHandle& handle = *output.handle;
  assert(handle.compression == Compression::NONE && chunk.size() % 2 == 0 && !chunk.empty());
  add_page_label(handle, tags.comment);
  // Each piece is appended to the page's one strip.
  return set_directory_tags(handle, tags) &&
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
  const bool flushed = label_first_directory(handle) && TIFFFlush(handle.tiff) == 1;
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
  // Beside the pixels, a page's directory, its tags' values, its strips' places and its label's
  // byte count: a few hundred bytes, and the strips of a compressed page may grow a little beyond
  // their values. The first directory is written twice, the second time with every label, each
  // at most two bytes of UTF-16 for a byte of its comment.
  constexpr std::uint64_t PAGE_OVERHEAD = 1024;
  const std::uint64_t pixel_bytes = std::uint64_t{width} * height * 2U;
  const std::uint64_t page_bytes = pixel_bytes + pixel_bytes / 256U + PAGE_OVERHEAD;
  const std::uint64_t first_again = PAGE_OVERHEAD + std::uint64_t{height} * 8U;
  const std::uint64_t classic_limit = UINT32_MAX - first_again;
  if (comment_bytes >= classic_limit / 3U ||
      (pages > 0 && page_bytes > (classic_limit - comment_bytes * 3U) / pages)) {
    return TiffFormat::BIG;
  }
  return TiffFormat::CLASSIC;
}

TiffFormat stack_format(TiffFormat by_size, bool one_block, bool bigtiff_asked) {
  if (bigtiff_asked || (by_size == TiffFormat::BIG && !one_block)) {
    return TiffFormat::BIG;
  }
  return by_size == TiffFormat::BIG ? TiffFormat::IMAGEJ_BLOCK : by_size;
}
