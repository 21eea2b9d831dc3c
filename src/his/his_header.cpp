#include "his/his_header.hpp"

#include <cinttypes>
#include <cstdio>

namespace {

struct SignedField {
  const char* name;
  std::size_t offset;
};

constexpr std::array<SignedField, 3> NON_NEGATIVE_FIELDS{{
    {"comment_length", his_offset::COMMENT_LENGTH},
    {"width", his_offset::WIDTH},
    {"height", his_offset::HEIGHT},
}};

}  // namespace

bool reject_negative_field(const HIS_Header& header, std::uint64_t frame_number,
                           ConsoleLines& messages) {
  for (const SignedField& field : NON_NEGATIVE_FIELDS) {
    const std::int16_t value = load_signed16(header, field.offset);
    if (value < 0) {
      messages.add(stderr, "frame %" PRIu64 " has a negative %s (%d)\n", frame_number, field.name,
                   value);
      return true;
    }
  }
  return false;
}
