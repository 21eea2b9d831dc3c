/*
 * Checks the names and the bytes of the images a split writes. Names are compared with a table
 * written with '/', and the output header is compared byte by byte with one built by hand. The
 * 12-bit writer is run on a real file in a scratch folder, because its result depends on how the
 * stream buffer and the chunk divide the pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "his_builder.hpp"
#include "image/image_writer.hpp"
#include "layout/split_layout.hpp"
#include "run_tool.hpp"

namespace {

std::string with_separator(std::string name) {
  for (char& c : name) {
    if (c == '/') {
      c = PATH_SEPARATOR;
    }
  }
  return name;
}

struct NameCase {
  std::uint32_t loop;
  std::uint32_t part;
  std::uint32_t partnum;
  const char* name;
};

class ImageName : public testing::TestWithParam<NameCase> {};

TEST_P(ImageName, PadsLoopToThreeAndPartToTheDigitsOfPartnum) {
  const NameCase& c = GetParam();
  EXPECT_EQ(make_img_name(c.loop, c.part, c.partnum), with_separator(c.name));
}

// The part is padded to the digits of partnum, but to no more than seven: 1000000 and 4294967295
// both give a0000001. The width is a minimum, so part 12345678 and loop 1000 are written in full.
// A partnum of 0 counts as one digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageName,
    testing::Values(NameCase{2, 3, 9, "002/raw/a3.img"}, NameCase{2, 3, 10, "002/raw/a03.img"},
                    NameCase{3, 7, 40, "003/raw/a07.img"}, NameCase{1, 12, 12, "001/raw/a12.img"},
                    NameCase{1, 1, 0, "001/raw/a1.img"}, NameCase{1, 1, 99, "001/raw/a01.img"},
                    NameCase{1, 1, 100, "001/raw/a001.img"},
                    NameCase{1, 1, 999999, "001/raw/a000001.img"},
                    NameCase{1, 1, 1000000, "001/raw/a0000001.img"},
                    NameCase{1, 1, 4294967295U, "001/raw/a0000001.img"},
                    NameCase{1, 12345678, 4294967295U, "001/raw/a12345678.img"},
                    NameCase{1000, 1, 1, "1000/raw/a1.img"},
                    NameCase{4294967295U, 4294967295U, 4294967295U,
                             "4294967295/raw/a4294967295.img"}));

TEST(ImageHeader, CarriesGeometryAndOffsetsAndNothingElse) {
  HIS_Header source;
  // Gives each of the 64 bytes a different nonzero value, 0xA0 to 0xDF, so that a byte copied by
  // mistake or to the wrong place shows.
  for (std::size_t i = 0; i < source.bytes.size(); ++i) {
    source.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  const HeaderBytes out = make_output_header(source);
  HeaderBytes expected{};
  expected[0] = 'I';
  expected[1] = 'M';
  // Bytes 4 to 11 are the geometry and offsets. The comment length before them and the image count
  // after the type stay 0.
  for (std::size_t i = 4; i < 12; ++i) {
    expected[i] = source.bytes[i];
  }
  expected[12] = 2;
  EXPECT_EQ(out, expected);
}

// A 12-bit image is widened and written a part at a time; with a tiny stream buffer (6 values
// after the header) and a chunk larger or smaller than its share, the pixel counts up to 40 put
// the part boundaries and the odd last pixel everywhere.
TEST(TwelveBitImage, WrittenInPartsHoldsEveryPixel) {
  const ScratchDir dir;
  const std::string name = (dir.path() / "a1.img").string();
  std::vector<char> stream_buffer(HIS_HEADER_SIZE + 12);
  for (const std::size_t chunk_values : {10U, 4U, 2U}) {
    // The same file is rewritten each time. When the chunk size changes, an image of 0 pixels
    // follows one of 40, so anything left of the longer file would show in the comparison.
    for (std::int16_t pixels = 0; pixels <= 40; ++pixels) {
      SCOPED_TRACE(std::to_string(chunk_values) + " values a chunk, " + std::to_string(pixels) +
                   " pixels");
      std::vector<std::uint16_t> chunk(chunk_values);
      FrameSpec frame = blank_frame(6, pixels, 1, 1);
      frame.x_offset = 0x8123;
      frame.pixels = pattern_pixels(static_cast<std::size_t>(pixels), 3, 4096);
      const Bytes encoded = encode_frame(frame);
      HIS_Header source;
      std::copy_n(encoded.begin(), HIS_HEADER_SIZE, source.bytes.begin());
      // The frame has no comment, so its packed pixels start right after the header. Five pixels,
      // for example, fill 7 bytes, and the last one has only its first byte.
      const std::span<const std::uint8_t> packed = std::span(encoded).subspan(HIS_HEADER_SIZE);
      WriteLog log;
      ASSERT_TRUE(write_img_file_12bit(name, source, packed, stream_buffer, chunk, log));
      EXPECT_EQ(read_bytes(name), expected_image(frame));
    }
  }
}

}  // namespace
