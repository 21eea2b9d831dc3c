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

std::optional<FieldValue> negative_field(const HIS_Header& header) {
  for (const SignedField& field : NON_NEGATIVE_FIELDS) {
    const std::int16_t value = load_signed16(header, field.offset);
    if (value < 0) {
      return FieldValue{field.name, value, 0};
    }
  }
  return std::nullopt;
}

std::optional<FieldValue> shape_change(const FrameShape& shape, const FrameShape& first) {
  const std::array<FieldValue, 3> fields{{{"type", shape.type, first.type},
                                          {"width", shape.width, first.width},
                                          {"height", shape.height, first.height}}};
  for (const FieldValue& field : fields) {
    if (field.value != field.first_value) {
      return field;
    }
  }
  return std::nullopt;
}

bool reject_negative_field(const HIS_Header& header, std::uint64_t frame_number,
                           ConsoleLines& messages) {
  const std::optional<FieldValue> field = negative_field(header);
  if (field) {
    messages.add(stderr, "frame %" PRIu64 " has a negative %s (%d)\n", frame_number, field->name,
                 field->value);
  }
  return field.has_value();
}
