#include <gtest/gtest.h>

#include <vector>

#include "image/unpack.hpp"

namespace {

struct Case {
  std::vector<std::uint8_t> packed;
  std::vector<std::uint16_t> values;
};

class Unpack12 : public testing::TestWithParam<Case> {};

TEST_P(Unpack12, WidensEveryPairAndNothingMore) {
  const Case& c = GetParam();
  // One guard value past the end shows nothing is written beyond the produced values.
  std::vector<std::uint16_t> values(c.values.size() + 1, 0xBEEF);
  ASSERT_EQ(unpacked_count(c.packed.size()), c.values.size());
  unpack_12bit(c.packed, values);
  EXPECT_EQ(std::vector(values.begin(), values.end() - 1), c.values);
  EXPECT_EQ(values.back(), 0xBEEF);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unpack12,
    testing::Values(Case{{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {0x123, 0x456, 0x789, 0xABC}},
                    Case{{0xFF, 0xFF, 0xFF}, {0xFFF, 0xFFF}}, Case{{0x00, 0x0F, 0x00}, {0, 0xF00}},
                    Case{{0x01, 0xF0, 0x00}, {0x01F, 0}}, Case{{}, {}},
                    // An odd pixel count leaves the last pixel its first byte only.
                    Case{{0xAB}, {0xAB0}}, Case{{0x12, 0x34, 0x56, 0xCD}, {0x123, 0x456, 0xCD0}},
                    // Two trailing bytes hold the last pixel whole.
                    Case{{0x12, 0x34, 0x56, 0xCD, 0xE7}, {0x123, 0x456, 0xCDE}}));

TEST(UnpackFrame, SixteenBitDataAreTheValuesThemselves) {
  const std::vector<std::uint16_t> data16{0x0001, 0x7FFF};
  std::vector<std::uint16_t> unused(2, 0);
  const auto values = unpack_frame(2, data16, {}, unused);
  EXPECT_EQ(values.data(), data16.data());
  EXPECT_EQ(values.size(), 2U);
  EXPECT_EQ(unused, std::vector<std::uint16_t>(2, 0));
}

TEST(UnpackFrame, TwelveBitDataAreWidenedIntoValues) {
  const std::vector<std::uint8_t> data12{0x12, 0x34, 0x56, 0x78};
  std::vector<std::uint16_t> values(3, 0);
  const auto produced = unpack_frame(6, {}, data12, values);
  EXPECT_EQ(std::vector(produced.begin(), produced.end()),
            (std::vector<std::uint16_t>{0x123, 0x456, 0x780}));
}

}  // namespace
