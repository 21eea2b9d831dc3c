/*
 * Checks how the fields of a 64-byte header are decoded from its raw bytes and how a header is
 * judged against the shape of the first frame. The headers are built in memory by header_with,
 * which starts from a valid magic and patches single bytes, so no file is involved. The later
 * tests build on the earlier ones: field decoding and the magic first, then the size of the pixel
 * data, then the check that combines them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "his/his_header.hpp"

namespace {

// The patches are applied after the magic, so a list may overwrite bytes 0 and 1 as well. Bytes
// not listed are expected to be 0.
HIS_Header header_with(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
  HIS_Header header;
  header.bytes[0] = 'I';
  header.bytes[1] = 'M';
  for (const auto& [offset, value] : bytes) {
    header.bytes[offset] = value;
  }
  return header;
}

TEST(Header, FieldsAreLittleEndianAtTheirOffsets) {
  const HIS_Header header = header_with(
      {{2, 0x05}, {3, 0x00}, {4, 0x00}, {5, 0x08}, {6, 0xFF}, {7, 0x7F}, {12, 0x06}, {13, 0x00}});
  EXPECT_EQ(comment_length(header), 5);
  EXPECT_EQ(width(header), 0x800);
  EXPECT_EQ(height(header), 0x7FFF);
  EXPECT_EQ(type(header), HIS_TYPE_12BIT);
  // The field is signed: 0xFFFE is -2, not 65534.
  EXPECT_EQ(comment_length(header_with({{2, 0xFE}, {3, 0xFF}})), -2);
}

TEST(Header, ImageCountIsAssembledFromItsTwoHalves) {
  // The low half is 0x0010 and the high half 0x0001, so the count is 1 * 65536 + 16 = 65552.
  EXPECT_EQ(image_count(header_with({{14, 0x10}, {15, 0x00}, {16, 0x01}, {17, 0x00}})), 65552U);
  EXPECT_EQ(image_count(header_with({{14, 0xFF}, {15, 0xFF}, {16, 0xFF}, {17, 0xFF}})),
            0xFFFFFFFFU);
  // Bytes 13 and 18 lie just outside the count and must not leak into it.
  EXPECT_EQ(image_count(header_with({{13, 0xFF}, {18, 0xFF}})), 0U);
}

TEST(Header, MagicIsExactlyCapitalIThenM) {
  EXPECT_TRUE(has_his_magic(header_with({})));
  for (const auto& [first, second] : {std::pair{'M', 'I'}, {'i', 'm'}, {'\0', 'M'}, {'I', 'm'}}) {
    const HIS_Header header = header_with(
        {{0, static_cast<std::uint8_t>(first)}, {1, static_cast<std::uint8_t>(second)}});
    EXPECT_FALSE(has_his_magic(header)) << first << second;
  }
}

TEST(Header, ReadUnitsAreComputedIn64Bits) {
  // A unit is a byte for 12-bit data and a 16-bit value for 16-bit data: 8 pixels give 12 of the
  // one and 8 of the other.
  EXPECT_EQ(read_units({HIS_TYPE_12BIT, 4, 2}), 12);
  EXPECT_EQ(read_units({HIS_TYPE_16BIT, 4, 2}), 8);
  EXPECT_EQ(read_units({HIS_TYPE_12BIT, 3, 3}), 13);
  // Three times 32767 squared is 3221028867, which is beyond a signed 32-bit number before the
  // division by 2.
  EXPECT_EQ(read_units({HIS_TYPE_12BIT, 32767, 32767}), 3LL * 32767 * 32767 / 2);
  EXPECT_EQ(read_units({HIS_TYPE_16BIT, 32767, 32767}), 32767LL * 32767);
  EXPECT_EQ(read_units({3, 100, 100}), 0);
}

// The one check every reader applies, in its order: magic, negative fields (comment_length before
// width before height), a type that is read, then the first frame's type, width and height.
TEST(Header, TheCheckNamesTheFirstFailingFieldInItsOrder) {
  struct Case {
    const char* what;
    HIS_Header header;
    // Empty when the header under test is itself the first frame's, so there is nothing to compare
    // it with.
    std::optional<FrameShape> first;
    FrameStatus status;
    const char* field;
    std::int16_t value;
    std::int16_t first_value;
  };
  // A 12-bit frame of 4 x 2 pixels; fields added to it break it.
  const auto frame = [](std::initializer_list<std::pair<std::size_t, std::uint8_t>> more) {
    HIS_Header header = header_with({{4, 4}, {6, 2}, {12, 6}});
    for (const auto& [offset, value] : more) {
      header.bytes[offset] = value;
    }
    return header;
  };
  const FrameShape first{HIS_TYPE_12BIT, 4, 2};
  // Several cases carry two faults to pin the order: byte 7 makes the height negative behind a bad
  // magic, and width 9 differs behind an unknown or changed type. For an unknown type, first_value
  // is the first frame's type, or the header's own when there is no earlier frame.
  const std::vector<Case> cases{
      {"whole", frame({}), first, FrameStatus::WHOLE, nullptr, 0, 0},
      {"no magic", frame({{1, 'm'}, {7, 0x80}}), first, FrameStatus::BAD_MAGIC, nullptr, 0, 0},
      {"negative height", frame({{6, 0}, {7, 0x80}}), first, FrameStatus::NEGATIVE_FIELD, "height",
       -32768, 0},
      {"negative comment before width", frame({{2, 0xFF}, {3, 0xFF}, {5, 0xFF}}), first,
       FrameStatus::NEGATIVE_FIELD, "comment_length", -1, 0},
      {"unknown type before a change", frame({{12, 3}, {4, 9}}), first, FrameStatus::UNKNOWN_TYPE,
       "type", 3, HIS_TYPE_12BIT},
      {"unknown type of a first frame", frame({{12, 3}}), std::nullopt, FrameStatus::UNKNOWN_TYPE,
       "type", 3, 3},
      {"type change", frame({{12, 2}, {4, 9}}), first, FrameStatus::SHAPE_CHANGE, "type",
       HIS_TYPE_16BIT, HIS_TYPE_12BIT},
      {"height change", frame({{6, 3}}), first, FrameStatus::SHAPE_CHANGE, "height", 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HeaderCheck check = check_frame_header(c.header, c.first);
    EXPECT_EQ(check.status, c.status);
    if (c.field == nullptr) {
      continue;
    }
    EXPECT_STREQ(check.field.name, c.field);
    EXPECT_EQ(check.field.value, c.value);
    EXPECT_EQ(check.field.first_value, c.first_value);
  }
  EXPECT_EQ(check_frame_header(frame({}), first).encoding, Encoding::BITS12);
  EXPECT_EQ(check_frame_header(frame({{12, 2}}), std::nullopt).encoding, Encoding::BITS16);
}

}  // namespace
