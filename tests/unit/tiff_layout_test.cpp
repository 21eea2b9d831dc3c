// How quorvel-convert lays out a stack: the format its size and kind call for, and ImageJ's layout
// of stacks past 4 GiB, written here at a small size and read back with libtiff and as bytes.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "convert/tiff_file.hpp"
#include "his_builder.hpp"
#include "run_tool.hpp"

namespace {

// 4096 x 4096 pages of 32 MiB: 127 of them stay below 4 GiB, 128 reach it.
TEST(TiffLayout, ClassicTiffHoldsWhatStaysBelow4GiBCommentsAndLabelsIncluded) {
  EXPECT_EQ(tiff_format_for(127, 4096, 4096, 0), TiffFormat::CLASSIC);
  EXPECT_EQ(tiff_format_for(128, 4096, 4096, 0), TiffFormat::BIG);
  // Comments are kept as PageName and, in UTF-16, as slice labels: 3 bytes each.
  EXPECT_EQ(tiff_format_for(120, 4096, 4096, 40'000'000), TiffFormat::CLASSIC);
  EXPECT_EQ(tiff_format_for(120, 4096, 4096, 100'000'000), TiffFormat::BIG);
  EXPECT_EQ(tiff_format_for(1, 1, 1, 4'000'000'000), TiffFormat::BIG);
}

TEST(TiffLayout, PastClassicTiffAHyperstackTakesImageJsLayoutAndAPlainStackBigTiff) {
  struct Case {
    TiffFormat by_size;
    bool one_block;
    bool bigtiff_asked;
    TiffFormat chosen;
  };
  for (const Case c : {Case{TiffFormat::CLASSIC, true, false, TiffFormat::CLASSIC},
                       Case{TiffFormat::CLASSIC, false, false, TiffFormat::CLASSIC},
                       Case{TiffFormat::BIG, true, false, TiffFormat::IMAGEJ_BLOCK},
                       Case{TiffFormat::BIG, false, false, TiffFormat::BIG},
                       Case{TiffFormat::CLASSIC, true, true, TiffFormat::BIG},
                       Case{TiffFormat::BIG, true, true, TiffFormat::BIG}}) {
    EXPECT_EQ(stack_format(c.by_size, c.one_block, c.bigtiff_asked), c.chosen)
        << static_cast<int>(c.by_size) << " " << c.one_block << " " << c.bigtiff_asked;
  }
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// What a reader of ImageJ's layout relies on: one directory, the first page's, with the
// description and every page's label, and the pixels of all pages one after the other from its
// strip on, to the end of the file.
TEST(TiffLayout, ImageJsLayoutIsOneDirectoryWithEveryLabelAndThenEveryPagesPixels) {
  const ScratchDir scratch;
  const std::filesystem::path path = scratch.path() / "block.tif";
  constexpr std::uint32_t WIDTH = 5;
  constexpr std::uint32_t HEIGHT = 3;
  constexpr std::size_t PAGES = 3;
  std::vector<std::uint16_t> all(std::size_t{WIDTH} * HEIGHT * PAGES);
  std::iota(all.begin(), all.end(), std::uint16_t{1000});
  {
    const std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(path.string().c_str(), "wb+"));
    ASSERT_TRUE(stream);
    TiffOutput output;
    ASSERT_TRUE(open_tiff(stream.get(), TiffFormat::IMAGEJ_BLOCK, Compression::NONE, output));
    const char* comments[PAGES] = {"first", "", "third"};
    for (std::size_t k = 0; k < PAGES; ++k) {
      PageTags tags{WIDTH, HEIGHT, comments[k], 1, 2, k == 0 ? "ImageJ=1.11a\nimages=3\n" : ""};
      ASSERT_TRUE(add_page_tags(output, tags));
    }
    for (std::size_t k = 0; k < PAGES; ++k) {
      std::vector<std::uint16_t> values(all.begin() + static_cast<std::ptrdiff_t>(k * 15),
                                        all.begin() + static_cast<std::ptrdiff_t>(k * 15 + 15));
      ASSERT_TRUE(fill_next_page(output, values));
    }
    ASSERT_EQ(close_tiff(output), 0);
  }
  const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.string().c_str(), "r"));
  ASSERT_TRUE(tiff);
  const char* description = nullptr;
  ASSERT_EQ(TIFFGetField(tiff.get(), TIFFTAG_IMAGEDESCRIPTION, &description), 1);
  EXPECT_STREQ(description, "ImageJ=1.11a\nimages=3\n");
  std::uint32_t count = 0;
  const std::uint32_t* counts = nullptr;
  ASSERT_EQ(TIFFGetField(tiff.get(), 50838, &count, &counts), 1);
  EXPECT_EQ(std::vector<std::uint32_t>(counts, counts + count),
            (std::vector<std::uint32_t>{12, 10, 0, 10}));
  EXPECT_EQ(TIFFNumberOfStrips(tiff.get()), 1U);
  const std::uint64_t start = TIFFGetStrileOffset(tiff.get(), 0);
  EXPECT_EQ(TIFFGetStrileByteCount(tiff.get(), 0), WIDTH * HEIGHT * 2U);
  EXPECT_EQ(TIFFReadDirectory(tiff.get()), 0);
  // The values go in as the file holds them, and so they lie there.
  const Bytes bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), start + all.size() * 2);
  Bytes expected(all.size() * 2);
  std::memcpy(expected.data(), all.data(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(start)));
}

}  // namespace
