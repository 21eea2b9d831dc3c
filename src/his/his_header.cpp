/*
 * Judges a frame's header bytes and tells which outcomes end the probe of the first frame.
 * check_frame_header stops at the first test that fails, so a header with several faults reports
 * just one.
 */
#include "his/his_header.hpp"

namespace {

// The name pointer is copied into the FieldValue handed to the caller, so it must outlive the
// call, as a string literal does.
struct SignedField {
  const char* name;
  std::size_t offset;
};

// The order decides which field is reported: with comment_length -1 and width -5, it is
// comment_length.
constexpr std::array<SignedField, 3> NON_NEGATIVE_FIELDS{{
    {"comment_length", his_offset::COMMENT_LENGTH},
    {"width", his_offset::WIDTH},
    {"height", his_offset::HEIGHT},
}};

// The first of comment_length, width and height that is negative, if any.
std::optional<FieldValue> negative_field(const HIS_Header& header) {
  for (const SignedField& field : NON_NEGATIVE_FIELDS) {
    const std::int16_t value = load_signed16(header, field.offset);
    if (value < 0) {
      return FieldValue{field.name, value, 0};
    }
  }
  return std::nullopt;
}

// The first of type, width and height in which shape differs from first, if any.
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

}  // namespace

HeaderCheck check_frame_header(const HIS_Header& header, const std::optional<FrameShape>& first) {
  if (!has_his_magic(header)) {
    return {FrameStatus::BAD_MAGIC};
  }
  if (const std::optional<FieldValue> negative = negative_field(header)) {
    return {FrameStatus::NEGATIVE_FIELD, *negative};
  }
  const FrameShape shape = frame_shape(header);
  const std::optional<Encoding> encoding = encoding_of(shape.type);
  if (!encoding) {
    // Without a first frame, the type itself fills first_value.
    return {FrameStatus::UNKNOWN_TYPE, {"type", shape.type, first ? first->type : shape.type}};
  }
  // Without a first frame the shape is compared with itself, so no change is found.
  if (const std::optional<FieldValue> change = shape_change(shape, first.value_or(shape))) {
    return {FrameStatus::SHAPE_CHANGE, *change};
  }
  return {FrameStatus::WHOLE, {}, *encoding};
}

bool stops_probe(FrameStatus status) {
  switch (status) {
    case FrameStatus::CUT_HEADER:
    case FrameStatus::CUT_COMMENT:
    case FrameStatus::BAD_MAGIC:
    case FrameStatus::NEGATIVE_FIELD:
    case FrameStatus::READ_ERROR:
    case FrameStatus::NO_MEMORY:
    case FrameStatus::CANNOT_OPEN:
    case FrameStatus::NOT_A_FILE:
      return true;
    case FrameStatus::WHOLE:
    case FrameStatus::CUT_PIXELS:
    case FrameStatus::UNKNOWN_TYPE:
    case FrameStatus::SHAPE_CHANGE:
    case FrameStatus::TRAILING_BYTES:
      return false;
  }
  // The switch has no default, so a compiler can warn of an unlisted status; a value outside the
  // enum stops the probe.
  return true;
}
