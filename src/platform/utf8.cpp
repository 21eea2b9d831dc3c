/*
 * Converts text between UTF-16 and UTF-8 one code point at a time, and lowercases ASCII. On the
 * way to UTF-8 a surrogate pair is joined into one code point before its bytes are appended; on
 * the way back decode_one takes one sequence off the front of the remaining bytes and append_utf16
 * writes it as one unit or a pair. Input is not refused: a lone surrogate passes through as three
 * bytes, and a malformed byte becomes U+FFFD. The Windows functions go through the same two
 * conversions.
 */
#include "platform/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Does not check for surrogates, which is what lets a lone one through: U+D800 takes the
// three-byte branch and becomes ED A0 80, which decode_one accepts.
void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [&out](char32_t value) { out += static_cast<char>(value); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | code_point >> 6U);
    byte(0x80 | (code_point & 0x3FU));
  } else if (code_point < 0x10000) {
    byte(0xE0 | code_point >> 12U);
    byte(0x80 | (code_point >> 6U & 0x3FU));
    byte(0x80 | (code_point & 0x3FU));
  } else {
    byte(0xF0 | code_point >> 18U);
    byte(0x80 | (code_point >> 12U & 0x3FU));
    byte(0x80 | (code_point >> 6U & 0x3FU));
    byte(0x80 | (code_point & 0x3FU));
  }
}

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out += static_cast<char16_t>(code_point);
    return;
  }
  const char32_t offset = code_point - 0x10000;
  // U+1F600 gives the offset 0xF600: its upper bits 0x3D make D83D, its lower ten bits 0x200 make
  // DE00.
  out += static_cast<char16_t>(0xD800 + (offset >> 10U));
  out += static_cast<char16_t>(0xDC00 + (offset & 0x3FFU));
}

// One decoded sequence: its code point (or U+FFFD) and its length in bytes.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the sequence at the start of text (not empty). The second byte's range excludes overlong
// forms and code points beyond U+10FFFF; surrogates (ED A0..BF) are accepted, as lone ones come
// from utf8_from_utf16.
Decoded decode_one(std::string_view text) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t length = 0;
  std::uint8_t second_min = 0x80;
  std::uint8_t second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    second_min = lead == 0xE0 ? 0xA0 : 0x80;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    second_min = lead == 0xF0 ? 0x90 : 0x80;
    second_max = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {REPLACEMENT, 1};
  }
  if (text.size() < length) {
    return {REPLACEMENT, 1};
  }
  // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // E2 82 AC starts as 2 and grows by six bits a byte to 0x82, then 0x20AC.
  char32_t code_point = lead & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[i]);
    const std::uint8_t min = i == 1 ? second_min : 0x80;
    const std::uint8_t max = i == 1 ? second_max : 0xBF;
    if (next < min || next > max) {
      // Only the lead is consumed, so decoding resumes at the very next byte and a good character
      // after a broken sequence survives: E2 82 41 gives U+FFFD, U+FFFD, "A".
      return {REPLACEMENT, 1};
    }
    code_point = code_point << 6U | (next & 0x3FU);
  }
  return {code_point, length};
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10U) + (text[i + 1] - 0xDC00U));
      ++i;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded decoded = decode_one(text);
    append_utf16(out, decoded.code_point);
    text.remove_prefix(decoded.length);
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    // Compares against the ASCII range and not by locale, so the bytes of multi-byte sequences
    // stay untouched.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

#ifdef _WIN32

std::wstring wide_from_utf8(std::string_view text) {
  const std::u16string wide = utf16_from_utf8(text);
  // A Windows wchar_t has 16 bits, so the units are copied one for one.
  return {wide.begin(), wide.end()};
}

std::vector<std::string> utf8_arguments(int argc, const wchar_t* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view argument = argv[i];
    arguments.push_back(utf8_from_utf16(std::u16string(argument.begin(), argument.end())));
  }
  return arguments;
}

#endif
