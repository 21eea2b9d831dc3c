#include <gtest/gtest.h>

#include "his/his_header.hpp"

namespace {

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
  EXPECT_EQ(comment_length(header_with({{2, 0xFE}, {3, 0xFF}})), -2);
}

TEST(Header, ImageCountIsAssembledFromItsTwoHalves) {
  EXPECT_EQ(image_count(header_with({{14, 0x10}, {15, 0x00}, {16, 0x01}, {17, 0x00}})), 65552U);
  EXPECT_EQ(image_count(header_with({{14, 0xFF}, {15, 0xFF}, {16, 0xFF}, {17, 0xFF}})),
            0xFFFFFFFFU);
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
  EXPECT_EQ(read_units({HIS_TYPE_12BIT, 4, 2}), 12);
  EXPECT_EQ(read_units({HIS_TYPE_16BIT, 4, 2}), 8);
  EXPECT_EQ(read_units({HIS_TYPE_12BIT, 3, 3}), 13);
  EXPECT_EQ(read_units({HIS_TYPE_12BIT, 32767, 32767}), 3LL * 32767 * 32767 / 2);
  EXPECT_EQ(read_units({HIS_TYPE_16BIT, 32767, 32767}), 32767LL * 32767);
  EXPECT_EQ(read_units({3, 100, 100}), 0);
}

TEST(Header, NegativeFieldsAreRejectedByName) {
  ConsoleLines messages;
  EXPECT_FALSE(reject_negative_field(header_with({{2, 0xFF}, {3, 0x7F}, {5, 0x7F}, {12, 0xFF}}), 1,
                                     messages));
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(reject_negative_field(header_with({{6, 0x00}, {7, 0x80}}), 1, messages));
  EXPECT_TRUE(reject_negative_field(header_with({{2, 0xFF}, {3, 0xFF}, {4, 0xFF}, {5, 0xFF}}), 1,
                                    messages));
  EXPECT_TRUE(reject_negative_field(header_with({{4, 0x00}, {5, 0x80}}), 7, messages));
  testing::internal::CaptureStderr();
  messages.print();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "frame 1 has a negative height (-32768)\n"
            "frame 1 has a negative comment_length (-1)\n"
            "frame 7 has a negative width (-32768)\n");
}

}  // namespace
