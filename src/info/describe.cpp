#include "info/describe.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

const char* status_kind(FrameStatus status) {
  switch (status) {
    case FrameStatus::WHOLE:
      return "whole";
    case FrameStatus::CUT_HEADER:
      return "cut_header";
    case FrameStatus::CUT_COMMENT:
      return "cut_comment";
    case FrameStatus::CUT_PIXELS:
      return "cut_pixels";
    case FrameStatus::BAD_MAGIC:
      return "bad_magic";
    case FrameStatus::NEGATIVE_FIELD:
      return "negative_field";
    case FrameStatus::UNKNOWN_TYPE:
      return "unknown_type";
    case FrameStatus::SHAPE_CHANGE:
      return "shape_change";
    case FrameStatus::TRAILING_BYTES:
      return "trailing_bytes";
    case FrameStatus::READ_ERROR:
      return "read_error";
  }
  return "unknown";
}

namespace {

std::string cut_text(const char* where, const WalkedFrame& frame, std::int64_t size) {
  return std::string("cut in its ") + where + ": " + std::to_string(frame.missing) + " of its " +
         std::to_string(size) + " bytes missing";
}

}  // namespace

std::string describe_status(const WalkedFrame& frame) {
  switch (frame.status) {
    case FrameStatus::WHOLE:
      return "whole";
    case FrameStatus::CUT_HEADER:
      return cut_text("header", frame, static_cast<std::int64_t>(HIS_HEADER_SIZE));
    case FrameStatus::CUT_COMMENT:
      return cut_text("comment", frame, frame.size);
    case FrameStatus::CUT_PIXELS:
      return cut_text("pixel data", frame, frame.size);
    case FrameStatus::BAD_MAGIC:
      return "does not start with \"IM\" (" + std::to_string(frame.bytes_to_end) +
             " bytes from there to the end of the file)";
    case FrameStatus::NEGATIVE_FIELD:
      return std::string("has a negative ") + frame.field.name + " (" +
             std::to_string(frame.field.value) + ")";
    case FrameStatus::UNKNOWN_TYPE:
      return "has pixel type " + std::to_string(frame.field.value) +
             "; only 2 (16-bit) and 6 (12-bit) are read";
    case FrameStatus::SHAPE_CHANGE:
      return std::string("has ") + frame.field.name + " " + std::to_string(frame.field.value) +
             " where the first frame has " + std::to_string(frame.field.first_value);
    case FrameStatus::TRAILING_BYTES:
      return std::to_string(frame.bytes_to_end) +
             " bytes after the last whole frame that are not a frame header";
    case FrameStatus::READ_ERROR:
      return "could not be read";
  }
  return "unknown";
}

std::string describe_frame(const WalkedFrame& frame) {
  return "frame " + std::to_string(frame.number) + " at offset " + std::to_string(frame.offset) +
         ": " + describe_status(frame);
}

const char* encoding_name(std::int16_t frame_type) {
  switch (frame_type) {
    case HIS_TYPE_12BIT:
      return "12-bit packed";
    case HIS_TYPE_16BIT:
      return "16-bit";
    default:
      return "unknown";
  }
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
  text.append(VALUE_COLUMN - std::min(VALUE_COLUMN - 1, text.size() - start), ' ');
  text += value;
  text += '\n';
}
