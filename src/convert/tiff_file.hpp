// TIFF files of 16-bit grayscale pages, written with libtiff into an open output stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

// How pages are compressed. The horizontal predictor makes deflate and LZW pages smaller, but
// ImageJ 1.x shows wrong pixels for 16-bit pages with it, without a word: it is asked for apart.
enum class Compression : std::uint8_t { NONE, DEFLATE, LZW, DEFLATE_PREDICTOR, LZW_PREDICTOR };

// What a page carries beside its pixels.
struct PageTags {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string comment;         // the frame's comment, up to its first zero byte; none when empty
  std::uint32_t x_offset = 0;  // the frame's, and a crop's origin
  std::uint32_t y_offset = 0;
  std::string description;  // the ImageDescription (ImageJ's metadata); none when empty
};

// Classic TIFF addresses 4 GiB; BigTIFF is for files that may pass that. IMAGEJ_BLOCK is ImageJ's
// own layout of a stack past 4 GiB, which ImageJ 1.x opens where it cannot open BigTIFF: classic
// TIFF with one directory, the first page's, and the pixels of every page in one block from that
// page's strip on (its ImageDescription says how many images there are); only readers of ImageJ's
// metadata, as ImageJ and tifffile, see pages past the first.
enum class TiffFormat : std::uint8_t { CLASSIC, BIG, IMAGEJ_BLOCK };

struct TiffHandle;
struct TiffHandleClose {
  void operator()(TiffHandle* handle) const noexcept;
};

// A TIFF being written. Pages go in one of two ways: a stack gets every page's tags first and then
// every page's pixels in the same order (add_page_tags, then fill_next_page), so that the pixels
// of all pages lie one after the other, as ImageJ reads a stack; a single page gets both at once
// (write_page). Either way the first directory carries every page's comment as its slice label in
// ImageJ's metadata tags, as ImageJ reads labels from there only (PageName is for other readers);
// an IMAGEJ_BLOCK TIFF takes its pages by add_page_tags and fill_next_page.
struct TiffOutput {
  std::unique_ptr<TiffHandle, TiffHandleClose> handle;
};

// Starts a TIFF (little-endian on every machine) in stream, which must be empty and seekable; the
// stream stays the caller's. False when libtiff refuses (tiff_error_text says why).
[[nodiscard]] bool open_tiff(std::FILE* stream, TiffFormat format, Compression compression,
                             TiffOutput& output);

[[nodiscard]] bool add_page_tags(TiffOutput& output, const PageTags& tags);

// The pixels of the next page added by add_page_tags: width x height values in file byte order
// (little-endian), which the write may change.
[[nodiscard]] bool fill_next_page(TiffOutput& output, std::span<std::uint16_t> values);

[[nodiscard]] bool write_page(TiffOutput& output, const PageTags& tags,
                              std::span<std::uint16_t> values);

// write_page of an uncompressed TIFF for packed 12-bit data, widened into chunk (an even number of
// values) a piece at a time as the page's strip is written.
[[nodiscard]] bool write_page_12bit(TiffOutput& output, const PageTags& tags,
                                    std::span<const std::uint8_t> packed,
                                    std::span<std::uint16_t> chunk);

// Finishes the TIFF and writes out what is held back. Returns 0 when all of it reached the stream,
// or the errno of the write that failed (EIO when libtiff failed on its own); the stream is left
// for the caller to finish.
[[nodiscard]] int close_tiff(TiffOutput& output);

// The errno of the first write to the stream that failed, or 0.
[[nodiscard]] int tiff_write_error(const TiffOutput& output);

// Why libtiff last failed on this thread, or "" when it has said nothing.
[[nodiscard]] std::string tiff_error_text();

// Keeps libtiff's own messages off the console: its errors are kept for tiff_error_text, its
// warnings dropped. Called once, before any thread writes a TIFF.
void quiet_tiff_messages();

// Whether the pixels of `pages` pages of width x height, with `comment_bytes` bytes of comments
// in all (each kept twice: as PageName and as a slice label), may need more than classic TIFF's
// 4 GiB.
[[nodiscard]] TiffFormat tiff_format_for(std::uint64_t pages, std::uint32_t width,
                                         std::uint32_t height, std::uint64_t comment_bytes);

// The format of a stack that may need `by_size` (tiff_format_for): BigTIFF where it is asked for;
// past 4 GiB, ImageJ's own layout for a stack ImageJ reads as one block of pixels (a hyperstack),
// BigTIFF for one whose pages generic readers take one by one.
[[nodiscard]] TiffFormat stack_format(TiffFormat by_size, bool one_block, bool bigtiff_asked);
