/*
 * Parses count arguments by hand and builds the relative paths of a split's images and loop
 * folders. The part count sets the padding of each part number, so one run's names agree only when
 * made with the same partnum. The functions keep no state between calls.
 */
#include "layout/split_layout.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace {

// Seven digits is the most a part number gets, however large partnum is.
constexpr int MAX_PART_DIGITS = 7;

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::int32_t parse_count(const char* text) {
  constexpr std::int64_t MIN = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t MAX = std::numeric_limits<std::int32_t>::max();
  while (is_space(*text)) {
    ++text;
  }
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') {
    ++text;
  }
  // Saturating just past the range keeps the sum in 64 bits however many digits follow.
  std::int64_t magnitude = 0;
  for (; is_digit(*text); ++text) {
    magnitude = std::min(magnitude * 10 + (*text - '0'), -MIN);
  }
  // The magnitude stops at 2147483648, one past MAX, so "-2147483648" comes out exact while
  // "2147483648" is clamped to 2147483647.
  return static_cast<std::int32_t>(std::clamp(negative ? -magnitude : magnitude, MIN, MAX));
}

int name_digits(std::uint32_t partnum) {
  int digits = 1;
  // For partnum 100 the limits 10 and 100 are reached and 1000 is not, giving 3. The digit cap
  // also ends the loop at limit 10000000, before the multiplication could wrap.
  for (std::uint32_t limit = 10; digits < MAX_PART_DIGITS && partnum >= limit; limit *= 10) {
    ++digits;
  }
  return digits;
}

std::string make_img_name(std::uint32_t loop_number, std::uint32_t part_number,
                          std::uint32_t partnum) {
  // Ten digits at most per number: "4294967295/raw/a4294967295.img" is 30 characters.
  std::array<char, 48> name{};
  // The width is a minimum: a longer part number is printed whole.
  const int length =
      std::snprintf(name.data(), name.size(), "%03" PRIu32 "%craw%ca%0*" PRIu32 ".img", loop_number,
                    PATH_SEPARATOR, PATH_SEPARATOR, name_digits(partnum), part_number);
  return {name.data(), static_cast<std::size_t>(length)};
}

std::string make_tif_name(std::uint32_t loop_number, std::uint32_t part_number,
                          std::uint32_t partnum) {
  std::string name = make_img_name(loop_number, part_number, partnum);
  name.replace(name.size() - 3, 3, "tif");
  return name;
}

std::string loop_folder_name(std::uint32_t loop_number) {
  std::array<char, 24> name{};
  // Must match the start of make_img_name's format, or folder and image paths diverge.
  const int length =
      std::snprintf(name.data(), name.size(), "%03" PRIu32 "%craw", loop_number, PATH_SEPARATOR);
  return {name.data(), static_cast<std::size_t>(length)};
}
