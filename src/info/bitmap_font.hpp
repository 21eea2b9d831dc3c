// Text drawn from built-in bitmap fonts, for pictures that need a few words or numbers without a
// font file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Glyphs of columns x rows cells for the characters from first on, each glyph one byte a row from
// the top, the leftmost cell the highest of its columns bits.
struct BitmapFont {
  int columns = 0;
  int rows = 0;
  char first = ' ';
  std::span<const std::uint8_t> glyph_rows;
};

// The digits 0 to 9 in 3 x 5 cells.
[[nodiscard]] const BitmapFont& digit_font();
// Printable ASCII (space to '~') in 5 x 7 cells.
[[nodiscard]] const BitmapFont& ascii_font();

// Characters a line of text holds at the most: more are wider than any picture, and are cut off.
inline constexpr std::size_t MAX_TEXT_LENGTH = 1000;

// A line of text as ink (1) and background (0), scale (1 to 16) pixels a cell and one cell between
// characters; a character the font lacks leaves its place blank.
struct TextMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> ink;  // rows from the top
};

[[nodiscard]] TextMask text_mask(const BitmapFont& font, std::string_view text, int scale);

// The width text_mask gives text of this many characters (at most MAX_TEXT_LENGTH).
[[nodiscard]] int text_width(const BitmapFont& font, std::size_t characters, int scale);

// Calls paint(x, y) for every ink pixel of mask placed with its top left corner at (left, top).
template <typename Paint>
void for_each_ink(const TextMask& mask, int left, int top, Paint paint) {
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      if (mask.ink[static_cast<std::size_t>(y) * static_cast<std::size_t>(mask.width) +
                   static_cast<std::size_t>(x)] != 0) {
        paint(left + x, top + y);
      }
    }
  }
}
