/*
 * Turns frames, comment bytes and name-value pairs into the strings that reports are put together
 * from. Each function works on its arguments alone and keeps no state between calls.
 */
#include "info/describe.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

std::string describe_frame(const WalkedFrame& frame) {
  return "frame " + std::to_string(frame.number) + " at offset " + std::to_string(frame.offset) +
         ": " + describe_status(frame);
}

std::string escape_comment(std::span<const char> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      text += c;
    } else {
      // Four characters and the terminating null: byte 0x0A becomes \x0A. The cast to unsigned
      // char above keeps a negative char from printing more than two digits.
      std::array<char, 5> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02X", static_cast<unsigned>(byte));
      text += escaped.data();
    }
  }
  return text;
}

std::string latin1_to_utf8(std::span<const char> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      // The two-byte UTF-8 form: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      text += static_cast<char>(0xC0U | (byte >> 6U));
      text += static_cast<char>(0x80U | (byte & 0x3FU));
    }
  }
  return text;
}

void add_field(std::string& text, const char* name, const std::string& value) {
  constexpr std::size_t VALUE_COLUMN = 20;
  const std::size_t start = text.size();
  text += name;
  text += ':';
  // A name of 4 characters and its colon get 15 spaces; the cap of 19 leaves at least one space
  // after a longer name.
  text.append(VALUE_COLUMN - std::min(VALUE_COLUMN - 1, text.size() - start), ' ');
  text += value;
  text += '\n';
}
