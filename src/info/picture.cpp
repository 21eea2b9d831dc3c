/*
 * Turns 16-bit frame values into 8-bit gray pixels, either at the frame's own size or as
 * thumbnails on one sheet. The caller loads a frame into its buffers, derives a stretch from a
 * histogram of those values and hands both to the drawing functions. For a sheet the layout comes
 * first: sheet size, tile origins and thumbnail scale all follow from it, so the same layout has
 * to go to each call for that sheet. No state is kept here between calls; it lives in the caller's
 * buffers, layout and image.
 */
#include "info/picture.hpp"

#include <algorithm>
#include <string>

#include "companion/frame_stats.hpp"
#include "info/bitmap_font.hpp"
#include "platform/buffer.hpp"

namespace {

constexpr std::uint8_t BACKGROUND = 48;
constexpr std::uint8_t NUMBER_INK = 224;
constexpr int GAP = 4;  // between tiles and around them
// Digits are 3 x 5 cells drawn 2 pixels a cell, a cell apart, in a strip 2 pixels below the
// thumbnail; four digits (frame 1000) fit the narrowest tile.
constexpr int DIGIT_SCALE = 2;
// Seven cells make 14 pixels: one cell of space, five of digit height and one of space below.
constexpr int NUMBER_STRIP = 7 * DIGIT_SCALE;
// Four digits with a cell between them take 4 x 3 + 3 = 15 cells, or 30 pixels.
constexpr int MIN_TILE_WIDTH = 32;

// Finds the value at a 0-based rank without sorting, by adding up counts until they pass the rank.
// For the values 7, 7, 9 the sum after 7 is 2, so ranks 0 and 1 give 7 and rank 2 gives 9. A rank
// past the last value falls through to the histogram's last index.
std::uint16_t value_at_rank(const std::vector<std::uint64_t>& histogram, std::uint64_t rank) {
  std::uint64_t below = 0;
  for (std::size_t value = 0; value < histogram.size(); ++value) {
    below += histogram[value];
    if (below > rank) {
      return static_cast<std::uint16_t>(value);
    }
  }
  return static_cast<std::uint16_t>(histogram.size() - 1);
}

struct Point {
  int x;
  int y;
};

// The top left pixel of a tile counted from 0, row by row. With 3 columns and tiles 128 wide, tile
// 4 is in column 1 and starts at x = 4 + 1 x 132 = 136.
Point tile_origin(const SheetLayout& layout, int tile) {
  return {GAP + (tile % layout.columns) * (layout.tile_width + GAP),
          GAP + (tile / layout.columns) * (layout.tile_height + GAP)};
}

// Clips at the right and bottom edges only, so the corner must not be negative.
void fill_block(GrayImage& image, Point corner, int side, std::uint8_t shade) {
  for (int y = corner.y; y < corner.y + side && y < image.height; ++y) {
    for (int x = corner.x; x < corner.x + side && x < image.width; ++x) {
      image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                   static_cast<std::size_t>(x)] = shade;
    }
  }
}

// Rounds up for a from 0 and b above 0: 1025 by 128 gives 1152 / 128 = 9.
int ceil_div(int a, int b) {
  return (a + b - 1) / b;
}

}  // namespace

Stretch percentile_stretch(std::span<const std::uint16_t> values, Encoding encoding) {
  // One counter for each 16-bit value, so any value is a valid index and the cost beyond one pass
  // over the frame is fixed.
  std::vector<std::uint64_t> histogram(std::size_t{1} << 16U);
  for (const std::uint16_t value : values) {
    ++histogram[value];
  }
  const std::uint64_t count = values.size();
  // Multiplied before dividing, or small counts would lose their share: 1000 values give a cut of
  // 5, hence ranks 5 and 994.
  const std::uint64_t cut = count * STRETCH_CUT_PER_MILLE / 1000;
  return {value_at_rank(histogram, cut), value_at_rank(histogram, count - 1 - cut),
          saturation_value(encoding)};
}

std::uint8_t stretch_value(std::uint16_t value, Stretch stretch) {
  if (stretch.low == stretch.high) {
    if (value != stretch.low) {
      return value < stretch.low ? 0 : 255;
    }
    // 255 x 65535 fits in 32 bits. Adding half the divisor rounds to nearest: 1000 of 4095 gives
    // 257047 / 4095 = 62.
    const std::uint32_t largest = stretch.largest;
    return static_cast<std::uint8_t>((std::uint32_t{255} * value + largest / 2) / largest);
  }
  if (value <= stretch.low) {
    return 0;
  }
  if (value >= stretch.high) {
    return 255;
  }
  // Only values strictly between low and high get here, so the range is at least 2 and the
  // subtraction cannot wrap. With low 100 and high 300, the value 200 gives (25500 + 100) / 200 =
  // 128.
  const std::uint32_t range = stretch.high - stretch.low;
  return static_cast<std::uint8_t>((std::uint32_t{255} * (value - stretch.low) + range / 2) /
                                   range);
}

LoadResult load_frame_values(const FrameWalk& walk, const WalkedFrame& frame,
                             PictureBuffers& buffers) {
  const FrameShape shape = frame_shape(frame.header);
  // The buffer is sized to exactly this frame's pixels, since the values are reused from frame to
  // frame and callers take their count from the buffer.
  if (!try_resize(buffers.values, pixel_count(shape))) {
    return LoadResult::NO_MEMORY;
  }
  const std::optional<ByteSource> source = stream_source(walk.stream);
  if (!source) {
    return LoadResult::READ_ERROR;
  }
  switch (read_placed_values(*source, walked_frame_place(frame), shape, frame.encoding,
                             {0, shape.height}, buffers.values, buffers.scratch)) {
    // All statuses are listed without a default, so that a compiler can warn when a new one is
    // added; the return after the switch covers a value outside the enum.
    case SourceStatus::OK:
      return LoadResult::OK;
    case SourceStatus::NO_MEMORY:
      return LoadResult::NO_MEMORY;
    case SourceStatus::CANNOT_OPEN:
    case SourceStatus::NOT_A_FILE:
    case SourceStatus::READ_ERROR:
    case SourceStatus::NO_SUCH_FRAME:
    case SourceStatus::BAD_ROWS:
    case SourceStatus::BUFFER_SIZE:
    case SourceStatus::CHANGED:
      return LoadResult::READ_ERROR;
  }
  return LoadResult::READ_ERROR;
}

GrayImage frame_picture(std::span<const std::uint16_t> values, const FrameShape& shape,
                        Stretch stretch) {
  GrayImage picture{shape.width, shape.height, std::vector<std::uint8_t>(values.size())};
  std::transform(values.begin(), values.end(), picture.pixels.begin(),
                 [stretch](std::uint16_t value) { return stretch_value(value, stretch); });
  return picture;
}

SheetLayout sheet_layout(const FrameShape& shape, int tiles) {
  SheetLayout layout;
  const int longer = std::max<int>(shape.width, shape.height);
  // At most one of shrink and grow rises above 1. A longer side of 1025 shrinks by 9 to 114
  // pixels, one of 50 grows by 2 to 100; a side of 0 leaves both at 1 and avoids dividing by it.
  if (longer > THUMBNAIL_BOX) {
    layout.shrink = ceil_div(longer, THUMBNAIL_BOX);
  } else if (longer > 0) {
    layout.grow = THUMBNAIL_BOX / longer;
  }
  layout.thumbnail_width = ceil_div(shape.width, layout.shrink) * layout.grow;
  layout.thumbnail_height = ceil_div(shape.height, layout.shrink) * layout.grow;
  layout.tile_width = std::max(layout.thumbnail_width, MIN_TILE_WIDTH);
  layout.tile_height = layout.thumbnail_height + NUMBER_STRIP;
  // The smallest square that holds the tiles: 10 tiles give 4 columns and then 3 rows. At least
  // one tile is needed, or columns stays 0 and the division below fails.
  while (layout.columns * layout.columns < tiles) {
    ++layout.columns;
  }
  layout.rows = ceil_div(tiles, layout.columns);
  return layout;
}

GrayImage empty_sheet(const SheetLayout& layout) {
  GrayImage sheet;
  sheet.width = GAP + layout.columns * (layout.tile_width + GAP);
  sheet.height = GAP + layout.rows * (layout.tile_height + GAP);
  sheet.pixels.assign(
      static_cast<std::size_t>(sheet.width) * static_cast<std::size_t>(sheet.height), BACKGROUND);
  return sheet;
}

void draw_tile_number(GrayImage& sheet, const SheetLayout& layout, int tile,
                      std::uint64_t frame_number) {
  const TextMask number = text_mask(digit_font(), std::to_string(frame_number), DIGIT_SCALE);
  const Point origin = tile_origin(layout, tile);
  // A number wider than its tile starts at the tile's left edge instead of running into the tile
  // before it.
  const int left = origin.x + std::max(0, (layout.tile_width - number.width) / 2);
  const int top = origin.y + layout.thumbnail_height + DIGIT_SCALE;
  for_each_ink(number, left, top, [&sheet](int x, int y) {
    if (x < sheet.width && y < sheet.height) {
      sheet.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(sheet.width) +
                   static_cast<std::size_t>(x)] = NUMBER_INK;
    }
  });
}

// Averages the raw values first and stretches the mean afterwards. The layout must have been made
// for this shape, and values must hold width x height entries.
void draw_thumbnail(GrayImage& sheet, const SheetLayout& layout, int tile,
                    std::span<const std::uint16_t> values, const FrameShape& shape,
                    Stretch stretch) {
  const int width = shape.width;
  const int height = shape.height;
  const int shrink = layout.shrink;
  const Point origin = tile_origin(layout, tile);
  // Centers a thumbnail narrower than the minimum tile: one 10 pixels wide in a tile of 32 starts
  // 11 pixels in.
  const int left = origin.x + (layout.tile_width - layout.thumbnail_width) / 2;
  // One sum per block across, reused for each row of blocks, so the values are read in memory
  // order. The sums need 64 bits: a block of 257 x 257 values of 65535 already exceeds 32.
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(ceil_div(width, shrink)));
  for (int block_y = 0; block_y * shrink < height; ++block_y) {
    const int y_end = std::min(height, (block_y + 1) * shrink);
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = block_y * shrink; y < y_end; ++y) {
      const std::span<const std::uint16_t> row =
          values.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                         static_cast<std::size_t>(width));
      for (std::size_t block_x = 0; block_x < sums.size(); ++block_x) {
        const auto block = row.subspan(block_x * static_cast<std::size_t>(shrink));
        const auto block_end = block.begin() + std::min<std::ptrdiff_t>(shrink, std::ssize(block));
        for (auto value = block.begin(); value != block_end; ++value) {
          sums[block_x] += *value;
        }
      }
    }
    for (std::size_t block_x = 0; block_x < sums.size(); ++block_x) {
      // Blocks at the right and bottom edges may be smaller, so the mean divides by the pixels
      // really summed: a width of 1025 shrunk by 9 leaves 8 columns for the last block.
      const int block_width = std::min(width, static_cast<int>(block_x + 1) * shrink) -
                              static_cast<int>(block_x) * shrink;
      const auto count = static_cast<std::uint64_t>(block_width) *
                         static_cast<std::uint64_t>(y_end - block_y * shrink);
      const auto mean = static_cast<std::uint16_t>((sums[block_x] + count / 2) / count);
      fill_block(sheet,
                 {left + static_cast<int>(block_x) * layout.grow, origin.y + block_y * layout.grow},
                 layout.grow, stretch_value(mean, stretch));
    }
  }
}
