#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "image/unpack.hpp"
#include "image/unpack_paths.hpp"

namespace {

// Values are produced in file byte order (little-endian), ready for the image, whatever the
// machine's own order: numbers as they appear in the image's bytes.
std::vector<std::uint16_t> in_file_order(std::initializer_list<std::uint16_t> numbers) {
  std::vector<std::uint16_t> values;
  for (const std::uint16_t number : numbers) {
    const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(number & 0xFFU),
                                            static_cast<std::uint8_t>(number >> 8U)};
    values.push_back(std::bit_cast<std::uint16_t>(bytes));
  }
  return values;
}

struct Case {
  std::vector<std::uint8_t> packed;
  std::vector<std::uint16_t> values;  // in file byte order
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
    testing::Values(Case{{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
                         in_file_order({0x123, 0x456, 0x789, 0xABC})},
                    Case{{0xFF, 0xFF, 0xFF}, in_file_order({0xFFF, 0xFFF})},
                    Case{{0x00, 0x0F, 0x00}, in_file_order({0, 0xF00})},
                    Case{{0x01, 0xF0, 0x00}, in_file_order({0x01F, 0})}, Case{{}, {}},
                    // An odd pixel count leaves the last pixel its first byte only.
                    Case{{0xAB}, in_file_order({0xAB0})},
                    Case{{0x12, 0x34, 0x56, 0xCD}, in_file_order({0x123, 0x456, 0xCD0})},
                    // Two trailing bytes hold the last pixel whole.
                    Case{{0x12, 0x34, 0x56, 0xCD, 0xE7}, in_file_order({0x123, 0x456, 0xCDE})}));

TEST(UnpackFrame, SixteenBitDataAreTheValuesThemselves) {
  const std::vector<std::uint16_t> data16{0x0001, 0x7FFF};
  std::vector<std::uint16_t> unused(2, 0);
  const auto values = unpack_frame(Encoding::BITS16, data16, {}, unused);
  EXPECT_EQ(values.data(), data16.data());
  EXPECT_EQ(values.size(), 2U);
  EXPECT_EQ(unused, std::vector<std::uint16_t>(2, 0));
}

TEST(UnpackFrame, TwelveBitDataAreWidenedIntoValues) {
  const std::vector<std::uint8_t> data12{0x12, 0x34, 0x56, 0x78};
  std::vector<std::uint16_t> values(3, 0);
  const auto produced = unpack_frame(Encoding::BITS12, {}, data12, values);
  EXPECT_EQ(std::vector(produced.begin(), produced.end()), in_file_order({0x123, 0x456, 0x780}));
}

// Every path must give the portable path's values for every length remainder: the vector
// kernels hand their last bytes to the scalar code at a point that depends on the length.
class UnpackPaths : public testing::TestWithParam<UnpackPath> {};

TEST_P(UnpackPaths, MatchTheScalarPathOnRandomDataOfEveryLength) {
  if (!unpack_path_available(GetParam())) {
    GTEST_SKIP() << "this CPU or build lacks the path";
  }
  // A fixed seed, so that a failure comes back on every run.
  std::mt19937 random(12345);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) {
    lengths.push_back(n);
  }
  // Two large frames: an even and an odd pixel count (1023 x 1021 pixels).
  for (const std::size_t n : {std::size_t{3} * 2048 * 2048 / 2, std::size_t{3} * 1023 * 1021 / 2}) {
    lengths.push_back(n);
  }
  for (const std::size_t n : lengths) {
    std::vector<std::uint8_t> packed(n);
    for (std::uint8_t& byte : packed) {
      byte = static_cast<std::uint8_t>(random());
    }
    const std::size_t count = unpacked_count(n);
    std::vector<std::uint16_t> expected(count + 1, 0xBEEF);
    std::vector<std::uint16_t> actual(count + 1, 0xBEEF);
    unpack_12bit_by(UnpackPath::SCALAR, packed, expected);
    unpack_12bit_by(GetParam(), packed, std::span(actual).first(count));
    ASSERT_EQ(actual, expected) << n << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, UnpackPaths,
                         testing::Values(UnpackPath::SCALAR, UnpackPath::SSSE3, UnpackPath::AVX2),
                         [](const testing::TestParamInfo<UnpackPath>& path) {
                           switch (path.param) {
                             case UnpackPath::SCALAR:
                               return std::string("Scalar");
                             case UnpackPath::SSSE3:
                               return std::string("Ssse3");
                             case UnpackPath::AVX2:
                               return std::string("Avx2");
                           }
                           return std::string();
                         });

}  // namespace
