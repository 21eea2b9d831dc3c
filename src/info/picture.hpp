// Frames as 8-bit grayscale pictures: contrast stretching, thumbnails and the contact sheet.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "his/frame_walk.hpp"
#include "his/his_header.hpp"
#include "source/frame_values.hpp"

// Rows from top to bottom, one byte a pixel.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Rows from top to bottom, three bytes a pixel: red, green and blue.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The contrast stretch maps the value at the 0.5 % percentile of a frame to black and the value at
// the 99.5 % percentile to white, so that a few hot or dead pixels do not flatten the rest: this
// share of the values (per mille) is cut off at each end.
inline constexpr std::uint64_t STRETCH_CUT_PER_MILLE = 5;

struct Stretch {
  std::uint16_t low;
  std::uint16_t high;
  std::uint16_t largest;  // the encoding's largest value: 4095 or 65535
};

// The values at the low and high percentiles: with the values sorted, those at ranks
// n x 5 / 1000 and n - 1 - n x 5 / 1000 (rounding down), so up to 199 values stretch from their
// minimum to their maximum. values, of this encoding, must not be empty.
[[nodiscard]] Stretch percentile_stretch(std::span<const std::uint16_t> values, Encoding encoding);

// 0 at or below low, 255 at or above high, linear and rounded between. Where low and high are the
// same value (a flat frame, or one flat but for a few values) nothing is there to stretch: that
// value is drawn at its place between 0 (black) and largest (white), rounded, so that a frame all
// at 0 is black and one all saturated white; a value below it is 0 and one above 255.
[[nodiscard]] std::uint8_t stretch_value(std::uint16_t value, Stretch stretch);

// Buffers for the frames of one run, kept from frame to frame.
struct PictureBuffers {
  std::vector<std::uint16_t> values;  // the frame's values in this machine's byte order
  ValueScratch scratch;               // 12-bit pixel data as the file has them, a piece at a time
};

enum class LoadResult { OK, NO_MEMORY, READ_ERROR };

// Reads a WHOLE frame of the walk into buffers.values: width x height values, row by row, read at
// the frame's offset by the frame source.
[[nodiscard]] LoadResult load_frame_values(const FrameWalk& walk, const WalkedFrame& frame,
                                           PictureBuffers& buffers);

// The frame as a picture of its own size, stretched between its percentiles. The values must be
// those of shape, and there must be at least one.
[[nodiscard]] GrayImage frame_picture(std::span<const std::uint16_t> values,
                                      const FrameShape& shape, Stretch stretch);

// Thumbnails fit a box of this side: a larger frame is shrunk by a whole factor, averaging each
// block of pixels; a smaller one is enlarged by a whole factor, so that even tiny frames show.
inline constexpr int THUMBNAIL_BOX = 128;
// Tiles the sheet holds at the most: 32 x 32 tiles of 128 pixels are a picture of about 4500 x
// 4900 pixels (22 MB in memory), as large as a viewer shows in one piece.
inline constexpr int MAX_SHEET_TILES = 1000;

struct SheetLayout {
  int shrink = 1;  // source pixels per thumbnail pixel along each side
  int grow = 1;    // thumbnail pixels per source pixel along each side
  int thumbnail_width = 0;
  int thumbnail_height = 0;
  int tile_width = 0;  // the thumbnail and the number below it
  int tile_height = 0;
  int columns = 0;
  int rows = 0;
};

// The layout for tiles frames (1 to MAX_SHEET_TILES) of shape: a square grid, filled row by row.
[[nodiscard]] SheetLayout sheet_layout(const FrameShape& shape, int tiles);

// The sheet's background with every tile empty.
[[nodiscard]] GrayImage empty_sheet(const SheetLayout& layout);

// Draws frame_number under tile (from 0) in the built-in digits.
void draw_tile_number(GrayImage& sheet, const SheetLayout& layout, int tile,
                      std::uint64_t frame_number);

// Draws the frame's thumbnail into tile: each thumbnail pixel is the rounded mean of its block of
// values, stretched by stretch.
void draw_thumbnail(GrayImage& sheet, const SheetLayout& layout, int tile,
                    std::span<const std::uint16_t> values, const FrameShape& shape,
                    Stretch stretch);
