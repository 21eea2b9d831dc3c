// quorvel-convert end to end: HIS files built here, converted by the built program, and read back
// with libtiff, so that what counts is what another reader finds in the TIFF.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "e2e_fixture.hpp"
#include "full_disk.hpp"
#include "his/his_header.hpp"
#include "small_disk.hpp"

namespace fs = std::filesystem;

namespace {

// A page as libtiff reads it.
struct Page {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 0;
  std::uint16_t samples = 0;
  std::uint16_t compression = 0;
  std::uint16_t predictor = 0;  // 0 where there is no compression
  std::optional<std::string> page_name;
  std::optional<std::string> description;
  float x_position = -1;
  float y_position = -1;
  std::optional<std::uint16_t> resolution_unit;  // none where the tag is missing
  float x_resolution = 0;
  std::vector<std::uint16_t> values;
  // Where the page's pixel data lie in the file, and where its directory is.
  std::vector<std::uint64_t> strip_offsets;
  std::vector<std::uint64_t> strip_bytes;
  std::uint64_t directory_offset = 0;
  // ImageJ's metadata tags (IJMetadataByteCounts and IJMetadata), which libtiff reads as tags it
  // does not know.
  std::vector<std::uint32_t> imagej_counts;
  std::vector<std::uint8_t> imagej_bytes;
};

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

std::optional<std::string> string_tag(TIFF* tiff, ttag_t tag) {
  const char* text = nullptr;
  if (TIFFGetField(tiff, tag, &text) != 1 || text == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
}

template <typename T>
std::vector<T> array_tag(TIFF* tiff, ttag_t tag) {
  std::uint32_t count = 0;
  const T* values = nullptr;
  if (TIFFGetField(tiff, tag, &count, &values) != 1 || values == nullptr) {
    return {};
  }
  return std::vector<T>(values, values + count);
}

Page read_page(TIFF* tiff) {
  Page page;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &page.compression);
  // libtiff knows the predictor only where a compression uses it.
  if (page.compression != COMPRESSION_NONE) {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &page.predictor);
  }
  page.page_name = string_tag(tiff, TIFFTAG_PAGENAME);
  page.description = string_tag(tiff, TIFFTAG_IMAGEDESCRIPTION);
  TIFFGetField(tiff, TIFFTAG_XPOSITION, &page.x_position);
  TIFFGetField(tiff, TIFFTAG_YPOSITION, &page.y_position);
  std::uint16_t unit = 0;
  if (TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) == 1) {
    page.resolution_unit = unit;
  }
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.x_resolution);
  page.directory_offset = TIFFCurrentDirOffset(tiff);
  page.imagej_counts = array_tag<std::uint32_t>(tiff, 50838);
  page.imagej_bytes = array_tag<std::uint8_t>(tiff, 50839);
  const std::uint32_t strips = TIFFNumberOfStrips(tiff);
  const std::size_t count = std::size_t{page.width} * page.height;
  page.values.resize(count);
  std::size_t filled = 0;
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    const tmsize_t got = TIFFReadEncodedStrip(tiff, strip, page.values.data() + filled,
                                              static_cast<tmsize_t>((count - filled) * 2));
    if (got < 0) {
      ADD_FAILURE() << "strip " << strip << " cannot be read";
      break;
    }
    filled += static_cast<std::size_t>(got) / 2;
    page.strip_offsets.push_back(TIFFGetStrileOffset(tiff, strip));
    page.strip_bytes.push_back(TIFFGetStrileByteCount(tiff, strip));
  }
  EXPECT_EQ(filled, count);
  return page;
}

// Every page of the TIFF; none when libtiff cannot open it.
std::vector<Page> read_tiff(const fs::path& path) {
  std::vector<Page> pages;
  const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.string().c_str(), "r"));
  if (!tiff) {
    ADD_FAILURE() << "libtiff cannot open " << path;
    return pages;
  }
  do {
    pages.push_back(read_page(tiff.get()));
  } while (TIFFReadDirectory(tiff.get()) == 1);
  return pages;
}

std::uint32_t little_endian_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 4; k-- > 0;) {
    value = value << 8U | bytes.at(at + k);
  }
  return value;
}

// The slice labels of ImageJ's metadata, as ImageJ reads them in a little-endian file: a header of
// "IJIJ", the type "labl" and the number of labels, then each label in UTF-16.
std::vector<std::u16string> slice_labels(const Page& page) {
  const std::vector<std::uint8_t>& bytes = page.imagej_bytes;
  std::vector<std::u16string> labels;
  if (page.imagej_counts.empty() || page.imagej_counts[0] != 12 || bytes.size() < 12 ||
      little_endian_at(bytes, 0) != 0x494A494AU || little_endian_at(bytes, 4) != 0x6C61626CU ||
      little_endian_at(bytes, 8) != page.imagej_counts.size() - 1) {
    ADD_FAILURE() << "no label metadata of ImageJ's";
    return labels;
  }
  std::size_t at = 12;
  for (std::size_t k = 1; k < page.imagej_counts.size(); ++k) {
    std::u16string label;
    for (std::uint32_t b = 0; b + 1 < page.imagej_counts[k] && at + 1 < bytes.size(); b += 2) {
      label += static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8U);
      at += 2;
    }
    labels.push_back(label);
  }
  EXPECT_EQ(at, bytes.size());
  return labels;
}

// The values quorvel gives a frame: a lone last byte of 12-bit data is the high bits of its pixel.
std::vector<std::uint16_t> widened(const FrameSpec& frame) {
  std::vector<std::uint16_t> values = frame.pixels;
  if (frame.type == HIS_TYPE_12BIT && values.size() % 2 != 0) {
    values.back() = static_cast<std::uint16_t>(values.back() & 0xFF0U);
  }
  return values;
}

// The pages hold the frames' values and shapes, as 16-bit grayscale.
void expect_frames(const std::vector<Page>& pages, const std::vector<FrameSpec>& frames) {
  ASSERT_EQ(pages.size(), frames.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE("page " + std::to_string(k));
    EXPECT_EQ(pages[k].width, static_cast<std::uint32_t>(frames[k].width));
    EXPECT_EQ(pages[k].height, static_cast<std::uint32_t>(frames[k].height));
    EXPECT_EQ(pages[k].bits, 16);
    EXPECT_EQ(pages[k].samples, 1);
    EXPECT_EQ(pages[k].values, widened(frames[k]));
  }
}

std::string bits_text(std::int16_t type) {
  return type == HIS_TYPE_12BIT ? "12-bit values widened to 16-bit" : "16-bit";
}

std::string frames_text(std::size_t count, std::int16_t width, std::int16_t height) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames") + " of " +
         std::to_string(width) + " x " + std::to_string(height);
}

class Convert : public QuorvelRun {
 protected:
  ToolRun convert(const std::vector<std::string>& args) { return run_convert_in(dir(), args); }
};

struct RoundTrip {
  std::int16_t type;
  std::int16_t width;
  std::int16_t height;
  std::size_t frames;
  const char* compress;
  std::uint16_t tag;
  bool predictor;
};

// Odd widths and heights, an odd pixel count of 12-bit data (its last pixel from a lone byte), one
// frame and many, each compression; the predictor only where it is asked for, as ImageJ 1.x
// decodes 16-bit pages with it wrongly.
TEST_F(Convert, EveryPageHoldsItsFramesValuesInEachEncodingAndCompression) {
  for (const RoundTrip c : {RoundTrip{6, 33, 17, 5, "none", COMPRESSION_NONE, false},
                            RoundTrip{2, 1, 1, 1, "none", COMPRESSION_NONE, false},
                            RoundTrip{2, 31, 7, 3, "deflate", COMPRESSION_ADOBE_DEFLATE, false},
                            RoundTrip{6, 7, 3, 1, "lzw", COMPRESSION_LZW, false},
                            RoundTrip{6, 64, 64, 4, "deflate", COMPRESSION_ADOBE_DEFLATE, true},
                            RoundTrip{2, 129, 33, 2, "lzw", COMPRESSION_LZW, true}}) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " " + c.compress + (c.predictor ? " predictor" : ""));
    const std::vector<FrameSpec> frames = frame_sequence(c.frames, c.type, c.width, c.height);
    put_file(encode_file(frames));
    std::vector<std::string> args{"in.his", "out.tif", "--compress", c.compress};
    if (c.predictor) {
      args.emplace_back("--predictor");
    }
    expect_run(convert(args), 0,
               "wrote out.tif: " + frames_text(c.frames, c.width, c.height) + ", " +
                   bits_text(c.type) + ", compression: " + c.compress +
                   (c.predictor ? " with the horizontal predictor" : "") + "\n",
               "");
    const std::vector<Page> pages = read_tiff(dir() / "out.tif");
    expect_frames(pages, frames);
    for (const Page& page : pages) {
      EXPECT_EQ(page.compression, c.tag);
      EXPECT_EQ(page.predictor, c.tag == COMPRESSION_NONE ? 0
                                : c.predictor             ? PREDICTOR_HORIZONTAL
                                                          : PREDICTOR_NONE);
    }
    EXPECT_EQ(names_in(dir()), (Names{"in.his", "out.tif"}));
  }
}

// A comment ends at its first zero byte; an empty one gives no PageName; offsets with the high bit
// set stay unsigned.
TEST_F(Convert, PagesKeepTheCommentsAndOffsetsOfTheirFrames) {
  std::vector<FrameSpec> frames = frame_sequence(3, 2, 5, 3);
  frames[0].comment = "first frame, 5 \xC2\xB5m";
  frames[0].x_offset = 65535;
  frames[0].y_offset = 32768;
  frames[1].comment = std::string("kept\0dropped", 12);
  frames[1].x_offset = 7;
  frames[1].y_offset = 0;
  put_file(encode_file(frames));
  ASSERT_EQ(convert({"in.his", "out.tif"}).status, 0);
  const std::vector<Page> pages = read_tiff(dir() / "out.tif");
  expect_frames(pages, frames);
  const std::optional<std::string> names[] = {"first frame, 5 \xC2\xB5m", "kept", std::nullopt};
  // ImageJ reads slice labels from the first directory only.
  EXPECT_EQ(slice_labels(pages[0]),
            (std::vector<std::u16string>{u"first frame, 5 \u00B5m", u"kept", u""}));
  for (std::size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pages[k].page_name, names[k]);
    EXPECT_EQ(pages[k].x_position, static_cast<float>(frames[k].x_offset));
    EXPECT_EQ(pages[k].y_position, static_cast<float>(frames[k].y_offset));
    EXPECT_EQ(pages[k].resolution_unit, std::nullopt);
    EXPECT_EQ(pages[k].x_resolution, 1.0F);
    // ImageJ shows the labels of a stack it reads as one block, as its description asks.
    EXPECT_EQ(
        pages[k].description,
        k == 0 ? std::optional<std::string>("ImageJ=1.11a\nimages=3\nmode=grayscale\nloop=false\n")
               : std::nullopt);
    EXPECT_EQ(pages[k].imagej_bytes.empty(), k > 0);
  }
}

// Labels are held in memory until the end of a stack: past 64 MiB of them (here at the 1049th of
// 1100 comments of 32000 bytes) none are kept, not those of the first frames alone; every page
// keeps its PageName.
TEST_F(Convert, LabelsTooLargeToHoldAreDroppedAndThePageNamesKept) {
  std::vector<FrameSpec> frames = frame_sequence(1100, 2, 1, 1);
  for (FrameSpec& frame : frames) {
    frame.comment.assign(32000, 'c');
  }
  put_file(encode_file(frames));
  ASSERT_EQ(convert({"in.his", "out.tif", "--compress", "deflate"}).status, 0);
  const std::vector<Page> pages = read_tiff(dir() / "out.tif");
  expect_frames(pages, frames);
  ASSERT_EQ(pages.size(), frames.size());
  EXPECT_TRUE(pages[0].imagej_counts.empty());
  EXPECT_TRUE(pages[0].imagej_bytes.empty());
  EXPECT_EQ(pages[0].page_name, frames[0].comment);
  EXPECT_EQ(pages.back().page_name, frames.back().comment);
}

TEST_F(Convert, FramesSelectsARangeAndARangeBeyondTheFileIsAUsageError) {
  const std::vector<FrameSpec> frames = frame_sequence(5, 6, 9, 5);
  put_file(encode_file(frames));
  struct Case {
    const char* range;
    std::size_t first;  // from 0
    std::size_t count;
  };
  for (const Case c : {Case{"2-3", 1, 2}, Case{"4-", 3, 2}, Case{"5", 4, 1}, Case{"1-5", 0, 5}}) {
    SCOPED_TRACE(c.range);
    expect_run(convert({"in.his", "out.tif", "--frames", c.range}), 0,
               "wrote out.tif: " + frames_text(c.count, 9, 5) + ", " + bits_text(6) +
                   ", compression: none\n",
               "");
    const auto first = frames.begin() + static_cast<std::ptrdiff_t>(c.first);
    expect_frames(read_tiff(dir() / "out.tif"),
                  {first, first + static_cast<std::ptrdiff_t>(c.count)});
  }
  fs::remove(dir() / "out.tif");
  for (const char* range : {"6", "3-6", "6-"}) {
    SCOPED_TRACE(range);
    expect_run(convert({"in.his", "out.tif", "--frames", range}), 2, "",
               std::string("quorvel-convert: --frames ") + range + ": in.his has 5 frames\n");
    EXPECT_EQ(names_in(dir()), Names{"in.his"});
  }
}

// The product of PARTNUM and LOOPNUM is taken in 64 bits: 65536 x 65536 does not wrap to an
// image_count of 0. Negative counts are the very large counts quorvel reads them as, and so is
// their product (it once printed -1 x -6 = 18446744043644780550).
TEST_F(Convert, AShapeThatFailsTheCountCheckWritesNothing) {
  struct Case {
    const char* partnum;
    const char* loopnum;
    std::uint32_t image_count;
    const char* err;
  };
  for (const Case c :
       {Case{"5", "3", 12,
             "quorvel-convert: the count check fails: in.his says image_count 12, but PARTNUM x "
             "LOOPNUM is 5 x 3 = 15: nothing written\n"},
        Case{"65536", "65536", 0,
             "quorvel-convert: the count check fails: in.his says image_count 0, but PARTNUM x "
             "LOOPNUM is 65536 x 65536 = 4294967296: nothing written\n"},
        Case{"-1", "-6", 12,
             "quorvel-convert: the count check fails: in.his says image_count 12, but PARTNUM x "
             "LOOPNUM is 4294967295 x 4294967290 = 18446744043644780550: nothing written\n"}}) {
    SCOPED_TRACE(c.err);
    std::vector<FrameSpec> frames = frame_sequence(12, 2, 4, 3);
    frames[0].image_count = c.image_count;
    put_file(encode_file(frames));
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"out.tif", "--shape", c.partnum, c.loopnum},
          std::vector<std::string>{"--each", c.partnum, c.loopnum, "--make-folders"}}) {
      std::vector<std::string> args{"in.his"};
      args.insert(args.end(), mode.begin(), mode.end());
      expect_run(convert(args), 1, "", c.err);
      EXPECT_EQ(names_in(dir()), Names{"in.his"});
    }
  }
}

// quorvel splits a file whose image_count is 0 with counts whose product is 0 without writing any
// image, and succeeds; so does the converter.
TEST_F(Convert, ZeroCountsThatPassTheCountCheckConvertNothingAndSucceed) {
  std::vector<FrameSpec> frames = frame_sequence(3, 6, 4, 3);
  frames[0].image_count = 0;
  put_file(encode_file(frames));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"in.his", "out.tif", "--shape", "0", "5"},
        std::vector<std::string>{"in.his", "--each", "5", "0"}}) {
    expect_run(convert(args), 0, "nothing to convert: image_count and PARTNUM x LOOPNUM are 0\n",
               "");
    EXPECT_EQ(names_in(dir()), Names{"in.his"});
  }
}

// Every page's pixels one after the other in page order, as ImageJ reads a hyperstack and as
// tifffile maps a stack into memory: every directory lies before them but the first, which is
// written again after them with every page's slice label.
void expect_pixels_in_one_block(const std::vector<Page>& pages) {
  ASSERT_FALSE(pages.empty());
  const std::uint64_t block_start = pages[0].strip_offsets.at(0);
  std::uint64_t next = block_start;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    EXPECT_EQ(pages[k].directory_offset > block_start, k == 0) << k;
    for (std::size_t s = 0; s < pages[k].strip_offsets.size(); ++s) {
      EXPECT_EQ(pages[k].strip_offsets[s], next) << k << " " << s;
      next += pages[k].strip_bytes[s];
    }
  }
  EXPECT_GE(pages[0].directory_offset, next);
}

// ImageJ reads a hyperstack's pixels as one block, and its slice labels from the first directory
// (an empty comment is an empty label).
TEST_F(Convert, AShapedStackIsAHyperstackWithItsPixelsInOneBlock) {
  std::vector<FrameSpec> frames = frame_sequence(12, 6, 33, 17);
  for (std::size_t k = 1; k < frames.size(); ++k) {
    frames[k].comment = "shot " + std::to_string(k);
  }
  put_file(encode_file(frames));
  expect_run(convert({"in.his", "out.tif", "--shape", "3", "4"}), 0,
             "wrote out.tif: " + frames_text(12, 33, 17) + ", " + bits_text(6) +
                 ", compression: none, an ImageJ hyperstack of 3 parts (t) x 4 loops (z)\n",
             "");
  const std::vector<Page> pages = read_tiff(dir() / "out.tif");
  expect_frames(pages, frames);
  ASSERT_EQ(pages.size(), 12U);
  EXPECT_EQ(pages[0].description,
            "ImageJ=1.11a\nimages=12\nslices=4\nframes=3\nhyperstack=true\n"
            "mode=grayscale\nmin=0.0\nmax=4095.0\nloop=false\n");
  std::vector<std::u16string> labels;
  labels.reserve(frames.size());
  for (const FrameSpec& frame : frames) {
    labels.emplace_back(frame.comment.begin(), frame.comment.end());
  }
  EXPECT_EQ(slice_labels(pages[0]), labels);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    EXPECT_EQ(pages[k].description.has_value(), k == 0) << k;
  }
  expect_pixels_in_one_block(pages);
}

// A plain uncompressed stack lies in one block too, small frames and large (read ahead), whole or
// a range, cut at damage with --keep-going.
TEST_F(Convert, APlainUncompressedStackHasItsPixelsInOneBlock) {
  for (const auto& [width, height] : {std::pair{33, 17}, std::pair{513, 401}}) {
    SCOPED_TRACE(width);
    std::vector<FrameSpec> frames =
        frame_sequence(5, 6, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height));
    frames[1].comment = "a comment of its own";
    put_file(encode_file(frames));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"in.his", "out.tif"},
          std::vector<std::string>{"in.his", "out.tif", "--frames", "2-4"}}) {
      ASSERT_EQ(convert(args).status, 0);
      const std::vector<Page> pages = read_tiff(dir() / "out.tif");
      expect_frames(pages, args.size() == 2
                               ? frames
                               : std::vector<FrameSpec>{frames.begin() + 1, frames.begin() + 4});
      expect_pixels_in_one_block(pages);
    }
    Bytes cut = encode_file(frames);
    cut.resize(cut.size() - 3);
    put_file(cut);
    EXPECT_EQ(convert({"in.his", "out.tif", "--keep-going"}).status, 1);
    const std::vector<Page> pages = read_tiff(dir() / "out.tif");
    expect_frames(pages, {frames.begin(), frames.begin() + 4});
    expect_pixels_in_one_block(pages);
  }
}

// --bigtiff is obeyed whatever the size, by a plain stack and a hyperstack alike.
TEST_F(Convert, BigtiffWritesBigTiffWhateverTheStacksSize) {
  const std::vector<FrameSpec> frames = frame_sequence(4, 2, 6, 5);
  put_file(encode_file(frames));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"in.his", "out.tif", "--bigtiff"},
        std::vector<std::string>{"in.his", "out.tif", "--shape", "2", "2", "--bigtiff"}}) {
    SCOPED_TRACE(args.size());
    ASSERT_EQ(convert(args).status, 0);
    const Bytes bytes = read_bytes(dir() / "out.tif");
    ASSERT_GE(bytes.size(), 4U);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{'I', 'I', 43, 0}));
    expect_frames(read_tiff(dir() / "out.tif"), frames);
  }
}

// Frame k goes where quorvel puts its image: loop k mod LOOPNUM + 1, part k / LOOPNUM + 1, the
// part in as many digits as PARTNUM has.
TEST_F(Convert, EachWritesATiffPerFrameUnderQuorvelsNames) {
  const std::vector<FrameSpec> frames = frame_sequence(20, 6, 5, 3);
  put_file(encode_file(frames));
  make_loop_dirs(2);
  expect_run(convert({"in.his", "--each", "10", "2"}), 0,
             "wrote 20 TIFF files, frames of 5 x 3, " + bits_text(6) + ", " +
                 native_name("001/raw/a01.tif") + " to " + native_name("002/raw/a10.tif") + "\n",
             "");
  for (unsigned loop = 1; loop <= 2; ++loop) {
    Names expected;
    for (unsigned part = 1; part <= 10; ++part) {
      const std::string name = std::string(part < 10 ? "a0" : "a") + std::to_string(part) + ".tif";
      expected.insert(name);
      const std::vector<Page> pages = read_tiff(image_path(dir(), loop, name));
      expect_frames(pages, {frames[(part - 1) * 2 + loop - 1]});
    }
    EXPECT_EQ(names_in(image_path(dir(), loop, "a01.tif").parent_path()), expected) << loop;
  }
}

TEST_F(Convert, EachNeedsTheLoopFoldersOrMakesThemWhenAsked) {
  const std::vector<FrameSpec> frames = frame_sequence(6, 2, 4, 4);
  put_file(encode_file(frames));
  make_loop_dirs(1);
  expect_run(convert({"in.his", "--each", "2", "3"}), 2, "",
             "quorvel-convert: the folder " + native_name("002/raw") +
                 " is missing (--make-folders makes the missing ones): nothing written\n");
  EXPECT_EQ(names_in(dir()), (Names{"001", "in.his"}));
  EXPECT_TRUE(names_in(dir() / "001" / "raw").empty());

  // Frames 3 to 6 are parts 1 and 2 of loops 3 and 1, and parts 2 of loops 1 and 2.
  ASSERT_EQ(convert({"in.his", "--each", "2", "3", "--make-folders", "--frames", "3-"}).status, 0);
  EXPECT_EQ(names_in(dir()), (Names{"001", "002", "003", "in.his"}));
  EXPECT_EQ(names_in(dir() / "001" / "raw"), Names{"a2.tif"});
  EXPECT_EQ(names_in(dir() / "002" / "raw"), Names{"a2.tif"});
  EXPECT_EQ(names_in(dir() / "003" / "raw"), (Names{"a1.tif", "a2.tif"}));
  expect_frames(read_tiff(image_path(dir(), 3, "a1.tif")), {frames[2]});
  expect_frames(read_tiff(image_path(dir(), 1, "a2.tif")), {frames[3]});
  expect_frames(read_tiff(image_path(dir(), 3, "a2.tif")), {frames[5]});
}

struct Damage {
  const char* what;
  void (*damage)(std::vector<FrameSpec>&, Bytes&);
};

// The frames of damage_frames(): header, comment and 4 x 3 16-bit pixels.
constexpr std::int64_t FRAME_BYTES = 94;

// What an earlier run left under an output's name: it starts as a TIFF does, so that it may be
// replaced.
const Bytes OLD_TIFF = {'I', 'I', '*', 0, 'o', 'l', 'd'};

// Damage in frame 3 of four 16-bit frames of 4 x 3 pixels; what a frame is changed to.
const Damage DAMAGES[] = {
    {"pixels cut short",
     [](std::vector<FrameSpec>& frames, Bytes& bytes) {
       frames.resize(3);
       bytes = encode_file(frames);
       bytes.resize(bytes.size() - 5);
     }},
    {"bad magic",
     [](std::vector<FrameSpec>& frames, Bytes& bytes) {
       frames[2].header_patches = {{0, 'X'}};
       bytes = encode_file(frames);
     }},
    {"width changed",
     [](std::vector<FrameSpec>& frames, Bytes& bytes) {
       frames[2].width = 3;
       frames[2].pixels.resize(9);
       bytes = encode_file(frames);
     }},
};

std::vector<FrameSpec> damage_frames() {
  std::vector<FrameSpec> frames = frame_sequence(4, 2, 4, 3);
  for (FrameSpec& frame : frames) {
    frame.comment = "abcdef";
  }
  return frames;
}

// All headers are walked first: nothing is written, and an existing output stays as it was.
TEST_F(Convert, ADamagedFileWritesNothingUnlessKeepGoingConvertsTheWholeFramesBeforeIt) {
  for (const Damage& d : DAMAGES) {
    SCOPED_TRACE(d.what);
    std::vector<FrameSpec> frames = damage_frames();
    Bytes bytes;
    d.damage(frames, bytes);
    put_file(bytes);
    write_bytes(dir() / "out.tif", OLD_TIFF);
    const ToolRun failed = convert({"in.his", "out.tif"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    const std::string damage_line = "quorvel-convert: in.his is damaged: frame 3 at offset " +
                                    std::to_string(2 * FRAME_BYTES) + ": ";
    EXPECT_TRUE(failed.err.starts_with(damage_line)) << failed.err;
    EXPECT_TRUE(failed.err.ends_with("\nquorvel-convert: nothing written\n")) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 2) << failed.err;
    EXPECT_EQ(read_bytes(dir() / "out.tif"), OLD_TIFF);

    make_loop_dirs(2);
    EXPECT_EQ(convert({"in.his", "--each", "2", "2"}).status, 1);
    EXPECT_TRUE(names_in(dir() / "001" / "raw").empty());

    const ToolRun kept = convert({"in.his", "out.tif", "--keep-going"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.out, "wrote out.tif: " + frames_text(2, 4, 3) + ", 16-bit, compression: none\n");
    EXPECT_EQ(kept.err, failed.err.substr(0, failed.err.find('\n') + 1) +
                            "quorvel-convert: --keep-going: converting frames 1 to 2\n");
    expect_frames(read_tiff(dir() / "out.tif"), {frames.begin(), frames.begin() + 2});
    fs::remove_all(dir() / "001");
    fs::remove_all(dir() / "002");
  }
}

// Large frames: a stack's frames of 256 KiB of pixel data and more are read and widened on a
// second thread while the pages before them are written (plain and shaped), and --each widens
// uncompressed 12-bit frames into its files a piece at a time (here two pieces, the last ending in
// a lone value). A range, and damage after whole frames, come out as they do for small frames.
TEST_F(Convert, LargeFramesReadAheadOrWidenedInPiecesGiveTheSamePagesAndTheSameDamage) {
  const std::vector<FrameSpec> frames = frame_sequence(5, 6, 513, 401);
  const std::string shape =
      frames_text(3, 513, 401) + ", " + bits_text(6) + ", compression: none\n";
  put_file(encode_file(frames));
  expect_run(convert({"in.his", "out.tif", "--frames", "2-4"}), 0, "wrote out.tif: " + shape, "");
  expect_frames(read_tiff(dir() / "out.tif"), {frames.begin() + 1, frames.begin() + 4});
  EXPECT_EQ(convert({"in.his", "shaped.tif", "--shape", "5", "1"}).status, 0);
  expect_frames(read_tiff(dir() / "shaped.tif"), frames);
  make_loop_dirs(1);
  for (const char* compress : {"none", "deflate"}) {
    SCOPED_TRACE(compress);
    EXPECT_EQ(convert({"in.his", "--each", "5", "1", "--compress", compress}).status, 0);
    for (unsigned part = 1; part <= 5; ++part) {
      expect_frames(read_tiff(image_path(dir(), 1, "a" + std::to_string(part) + ".tif")),
                    {frames[part - 1]});
    }
  }

  Bytes cut = encode_file({frames.begin(), frames.begin() + 4});
  cut.resize(cut.size() - 5);
  put_file(cut);
  const ToolRun failed = convert({"in.his", "out.tif"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.err.starts_with("quorvel-convert: in.his is damaged: frame 4 at offset "))
      << failed.err;
  EXPECT_TRUE(failed.err.ends_with("\nquorvel-convert: nothing written\n")) << failed.err;
  expect_frames(read_tiff(dir() / "out.tif"), {frames.begin() + 1, frames.begin() + 4});

  const ToolRun kept = convert({"in.his", "out.tif", "--keep-going"});
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.out, "wrote out.tif: " + frames_text(3, 513, 401) + ", " + bits_text(6) +
                          ", compression: none\n");
  expect_frames(read_tiff(dir() / "out.tif"), {frames.begin(), frames.begin() + 3});
}

// Windows has no address-space limit to set here, as for the split's frame too large for memory.
#ifndef _WIN32
TEST_F(Convert, EachSaysThatAFrameTooLargeForMemoryHasNoMemoryAndWritesNothing) {
  // A 32-bit process may still have 4 GiB of address space (on a 64-bit kernel, or emulated), so
  // every build needs the limit to hold.
  constexpr std::uint64_t address_space = 512ULL << 20U;
  SKIP_UNLESS_ADDRESS_LIMIT_HOLDS(address_space);
  make_loop_dirs(1);
  for (const std::int16_t frame_type : {std::int16_t{6}, std::int16_t{2}}) {
    SCOPED_TRACE(frame_type);
    const std::string file = put_whole_frame(blank_frame(frame_type, 32767, 32767, 1));
    expect_run(run_convert_in(dir(), {file, "--each", "1", "1"}, {.address_space = address_space}),
               2, "",
               "quorvel-convert: not enough memory to convert in.his (frames of 32767 x 32767 "
               "pixels)\n");
    EXPECT_TRUE(fs::is_empty(dir() / "001" / "raw"));
  }
}
#endif

// The stack's frames are read and widened on the other core while libtiff takes the pages in
// order: small frames many at a time, large ones one at a time, crops, damage and --keep-going,
// and the compressed stack written in one pass all give, on two cores, the lines, status and
// TIFF of one core.
TEST_F(Convert, AStackOnTwoCoresIsTheStackOfOneCore) {
  struct Case {
    const char* what;
    std::vector<FrameSpec> frames;
    std::size_t cut;  // bytes cut from the file's end
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"small frames, cropped", frame_sequence(300, 6, 64, 64), 0, {"--crop", "3,5,17,9"}},
      {"small frames, damaged", frame_sequence(300, 6, 64, 64), 100, {"--keep-going"}},
      {"small frames, damaged, in one pass",
       frame_sequence(300, 6, 64, 64),
       100,
       {"--compress", "deflate", "--keep-going", "--frames", "7-"}},
      {"large frames as a hyperstack, cropped at an odd column",
       frame_sequence(6, 6, 513, 401),
       0,
       {"--shape", "3", "2", "--crop", "1,3,100,50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = encode_file(c.frames);
    file.resize(file.size() - c.cut);
    put_file(file);
    std::vector<std::string> args{"in.his", "out.tif"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun one_core = run_convert_in(dir(), args, {.one_core = true});
    ASSERT_NE(one_core.status, 2) << one_core.err;
    const Bytes one_core_tiff = read_bytes(dir() / "out.tif");
    fs::remove(dir() / "out.tif");
    expect_run(convert(args), one_core.status, one_core.out, one_core.err);
    EXPECT_TRUE(read_bytes(dir() / "out.tif") == one_core_tiff);
  }
}

TEST_F(Convert, AnOutputThatCannotBeWrittenFailsTheRunAndLeavesNoTemporaryFile) {
  const std::vector<FrameSpec> frames = frame_sequence(3, 6, 65, 65);
  put_file(encode_file(frames));
  const ToolRun no_folder = convert({"in.his", native_name("missing/out.tif")});
  EXPECT_EQ(no_folder.status, 2);
  EXPECT_TRUE(no_folder.err.starts_with("quorvel-convert: cannot write " +
                                        native_name("missing/out.tif") + ": "))
      << no_folder.err;
  EXPECT_EQ(names_in(dir()), Names{"in.his"});

  // A link to the full device is written through with --force, as a device is.
  const FullDiskDir full_disk("a1.tif");
  if (!full_disk.made()) {
    GTEST_SKIP() << "no device here that stands in for a full disk";
  }
  write_bytes(full_disk.path() / "in.his", encode_file(frames));
  const std::string link = native_name("001/raw/a1.tif");
  for (const char* compress : {"none", "deflate"}) {
    SCOPED_TRACE(compress);
    const ToolRun full =
        run_convert_in(full_disk.path(), {"in.his", link, "--compress", compress, "--force"});
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.out, "");
    EXPECT_TRUE(full.err.starts_with("quorvel-convert: cannot write " + link + ": ")) << full.err;
    EXPECT_EQ(names_in(full_disk.path() / "001" / "raw"), Names{"a1.tif"});
  }
}

// A disk that fills: the stack's temporary file goes, an existing stack stays; with --each the
// files of the frames before the failed one stay whole, and none after it.
TEST_F(Convert, AFillingDiskLeavesTheOutputAsItWasOrTheEachFilesBeforeTheFailure) {
  const std::vector<FrameSpec> frames = frame_sequence(40, 2, 64, 64);
  put_file(encode_file(frames));
  const fs::path raw = dir() / "001" / "raw";
  const SmallFileSystem disk(raw, "128k");
  if (!disk.mounted()) {
    GTEST_SKIP() << "no small file system can be mounted here";
  }
  write_bytes(raw / "out.tif", OLD_TIFF);
  const ToolRun stack = convert({"in.his", native_name("001/raw/out.tif")});
  EXPECT_EQ(stack.status, 2);
  EXPECT_TRUE(stack.err.starts_with("quorvel-convert: cannot write " +
                                    native_name("001/raw/out.tif") + ": "))
      << stack.err;
  EXPECT_EQ(names_in(raw), Names{"out.tif"});
  EXPECT_EQ(read_bytes(raw / "out.tif"), OLD_TIFF);
  fs::remove(raw / "out.tif");

  const ToolRun each = convert({"in.his", "--each", "40", "1"});
  EXPECT_EQ(each.status, 2);
  EXPECT_EQ(each.out, "");
  const Names left = names_in(raw);
  ASSERT_GT(left.size(), 1U);
  ASSERT_LT(left.size(), frames.size());
  for (std::size_t k = 0; k < left.size(); ++k) {
    const std::string name = "a" + std::string(k < 9 ? "0" : "") + std::to_string(k + 1) + ".tif";
    ASSERT_TRUE(left.contains(name)) << name;
    expect_frames(read_tiff(raw / name), {frames[k]});
  }
  EXPECT_EQ(each.err, "quorvel-convert: cannot write " +
                          native_name("001/raw/a" + std::to_string(left.size() + 1) + ".tif") +
                          ": No space left on device\n");
}

TEST_F(Convert, UsageErrorsAndUnreadableInputsEndWithStatusTwoAndWriteNothing) {
  put_file(encode_file(frame_sequence(4, 2, 4, 3)));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"in.his"},
      {"in.his", "out.tif", "extra"},
      {"in.his", "out.tif", "--shape", "2", "2", "--compress", "deflate"},
      {"in.his", "out.tif", "--shape", "2", "2", "--frames", "1-2"},
      {"in.his", "out.tif", "--shape", "2"},
      {"in.his", "out.tif", "--each", "2", "2"},
      {"in.his", "out.tif", "--make-folders"},
      {"in.his", "out.tif", "--frames", "0"},
      {"in.his", "out.tif", "--frames", "3-2"},
      {"in.his", "out.tif", "--frames", "1-x"},
      {"in.his", "out.tif", "--compress", "zip"},
      {"in.his", "out.tif", "--predictor"},
      {"in.his", "out.tif", "--compress", "none", "--predictor"},
      {"in.his", "--each", "2", "2", "--bigtiff"},
      {"in.his", "out.tif", "--unknown"},
      {"in.his", "out.tif", "--parts", "1"},
      {"in.his", "out.tif", "--shape", "2", "2", "--parts", "0"},
      {"in.his", "out.tif", "--shape", "2", "2", "--loops", "2-1"},
      {"in.his", "--each", "2", "2", "--loops", "1", "--frames", "1"},
      {"in.his", "out.tif", "--crop", "1,2,3"},
      {"in.his", "out.tif", "--crop", "1,2,3,4,5"},
      {"in.his", "out.tif", "--crop", "0,0,0,1"},
      {"in.his", "out.tif", "--crop", "-1,0,1,1"},
      {"absent.his", "out.tif"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string joined;
    for (const std::string& arg : args) {
      joined += arg + " ";
    }
    SCOPED_TRACE(joined);
    const ToolRun run = convert(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(names_in(dir()), Names{"in.his"});
  }
  expect_run(convert({"--version"}), 0, std::string("quorvel-convert ") + QUORVEL_VERSION + "\n",
             "");
  put_file({}, "empty.his");
  expect_run(convert({"empty.his", "out.tif"}), 1, "",
             "quorvel-convert: empty.his holds no frames: nothing written\n");
}

// The raw folder of a loop, below the scratch folder.
fs::path raw_folder(const fs::path& dir, unsigned loop) {
  return image_path(dir, loop, "x").parent_path();
}

// Options stand before, between or after the two positional arguments.
TEST_F(Convert, OptionsMayStandBeforeOrAfterThePositionalArguments) {
  const std::vector<FrameSpec> frames = frame_sequence(6, 6, 5, 3);
  put_file(encode_file(frames));
  const std::string shape = frames_text(6, 5, 3) + ", " + bits_text(6);
  expect_run(convert({"--shape", "2", "3", "in.his", "out.tif"}), 0,
             "wrote out.tif: " + shape +
                 ", compression: none, an ImageJ hyperstack of 2 parts (t) x 3 loops (z)\n",
             "");
  expect_frames(read_tiff(dir() / "out.tif"), frames);
  expect_run(convert({"in.his", "--compress", "lzw", "out.tif"}), 0,
             "wrote out.tif: " + shape + ", compression: lzw\n", "");
  expect_frames(read_tiff(dir() / "out.tif"), frames);
  make_loop_dirs(3);
  expect_run(convert({"--each", "2", "3", "--frames", "2", "in.his"}), 0,
             "wrote 1 TIFF file, frames of 5 x 3, " + bits_text(6) + ", " +
                 native_name("002/raw/a1.tif") + " to " + native_name("002/raw/a1.tif") + "\n",
             "");
  expect_frames(read_tiff(image_path(dir(), 2, "a1.tif")), {frames[1]});
}

// The values of a frame within a crop, as a page holds them (its offsets are the frame's).
FrameSpec cropped(const FrameSpec& frame, int x, int y, int width, int height) {
  FrameSpec page = frame;
  const std::vector<std::uint16_t> values = widened(frame);
  page.type = HIS_TYPE_16BIT;
  page.width = static_cast<std::int16_t>(width);
  page.height = static_cast<std::int16_t>(height);
  page.pixels.clear();
  for (int row = y; row < y + height; ++row) {
    const auto start = values.begin() + std::ptrdiff_t{row} * frame.width + x;
    page.pixels.insert(page.pixels.end(), start, start + width);
  }
  return page;
}

struct Chosen {
  std::vector<std::string> args;  // after in.his
  std::string out;
  std::vector<std::size_t> frames;  // from 0, in page order
  std::optional<std::string> description;
  int crop[4];  // x, y, width, height; a width of 0 for none
};

// Twelve 12-bit frames of 9 x 5 pixels (an odd count: the last pixel of each frame from a lone
// byte), 3 parts of 4 loops: frame k is loop k % 4 + 1 of part k / 4 + 1.
std::vector<FrameSpec> chosen_frames() {
  std::vector<FrameSpec> frames = frame_sequence(12, 6, 9, 5);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    frames[k].x_offset = static_cast<std::uint16_t>(100 + k);
    frames[k].y_offset = 65535;
  }
  return frames;
}

// --parts and --loops choose a block of the hyperstack, which keeps its two dimensions; --crop cuts
// the same region of every frame and moves the page's offsets by its origin; --frames chooses a
// range of a plain stack.
TEST_F(Convert, PartsLoopsFramesAndCropChooseThePagesOfAStack) {
  const std::vector<FrameSpec> frames = chosen_frames();
  put_file(encode_file(frames));
  const std::string bits = bits_text(6);
  // The summary's end and the ImageJ description of a 12-bit hyperstack.
  const auto hyperstack = [](int parts, int loops) {
    return ", compression: none, an ImageJ hyperstack of " + std::to_string(parts) +
           " parts (t) x " + std::to_string(loops) + " loops (z)";
  };
  const auto description = [](int parts, int loops) {
    return "ImageJ=1.11a\nimages=" + std::to_string(parts * loops) +
           "\nslices=" + std::to_string(loops) + "\nframes=" + std::to_string(parts) +
           "\nhyperstack=true\nmode=grayscale\nmin=0.0\nmax=4095.0\nloop=false\n";
  };
  const auto plain_description = [](int pages) {
    return "ImageJ=1.11a\nimages=" + std::to_string(pages) +
           "\nmode=grayscale\nmin=0.0\nmax=4095.0\nloop=false\n";
  };
  const std::vector<Chosen> cases = {
      {{"--shape", "3", "4", "--parts", "2-3", "--loops", "2-3"},
       frames_text(4, 9, 5) + ", " + bits + hyperstack(2, 2),
       {5, 6, 9, 10},
       description(2, 2),
       {0, 0, 0, 0}},
      {{"--shape", "3", "4", "--loops", "4"},
       frames_text(3, 9, 5) + ", " + bits + hyperstack(3, 1),
       {3, 7, 11},
       description(3, 1),
       {0, 0, 0, 0}},
      {{"--shape", "3", "4", "--parts", "3-", "--crop", "1,1,7,3"},
       frames_text(4, 7, 3) + ", " + bits + hyperstack(1, 4),
       {8, 9, 10, 11},
       description(1, 4),
       {1, 1, 7, 3}},
      {{"--crop", "2,1,5,3"},
       frames_text(12, 5, 3) + ", " + bits + ", compression: none",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       plain_description(12),
       {2, 1, 5, 3}},
      {{"--frames", "11-", "--crop", "0,0,9,5"},
       frames_text(2, 9, 5) + ", " + bits + ", compression: none",
       {10, 11},
       plain_description(2),
       {0, 0, 9, 5}},
      {{"--frames", "3-4", "--crop", "8,4,1,1", "--compress", "deflate"},
       frames_text(2, 1, 1) + ", " + bits + ", compression: deflate",
       {2, 3},
       std::nullopt,
       {8, 4, 1, 1}},
  };
  for (const Chosen& c : cases) {
    std::vector<std::string> args{"in.his", "out.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.out);
    expect_run(convert(args), 0, "wrote out.tif: " + c.out + "\n", "");
    std::vector<FrameSpec> expected;
    for (const std::size_t k : c.frames) {
      expected.push_back(c.crop[2] == 0
                             ? frames[k]
                             : cropped(frames[k], c.crop[0], c.crop[1], c.crop[2], c.crop[3]));
    }
    const std::vector<Page> pages = read_tiff(dir() / "out.tif");
    expect_frames(pages, expected);
    ASSERT_EQ(pages.size(), expected.size());
    EXPECT_EQ(pages[0].description, c.description);
    // The offsets add the crop's origin, past the 16 bits of the frame's.
    for (std::size_t k = 0; k < pages.size(); ++k) {
      EXPECT_EQ(pages[k].x_position, static_cast<float>(expected[k].x_offset + c.crop[0])) << k;
      EXPECT_EQ(pages[k].y_position, static_cast<float>(expected[k].y_offset + c.crop[1])) << k;
    }
  }
}

// The same choices with --each: the files of the frames chosen, where quorvel puts their images;
// a cropped 12-bit frame is widened whole, not a piece at a time.
TEST_F(Convert, PartsLoopsAndCropChooseTheFilesOfEach) {
  const std::vector<FrameSpec> frames = chosen_frames();
  put_file(encode_file(frames));
  struct EachCase {
    std::vector<std::string> args;
    std::string out;
    // loop, name, frame (from 0)
    std::vector<std::tuple<unsigned, std::string, std::size_t>> files;
    int crop[4];
  };
  const std::vector<EachCase> cases = {
      {{"--parts", "2-3", "--loops", "2-3"},
       "wrote 4 TIFF files, frames of 9 x 5, " + bits_text(6) + ", " +
           native_name("002/raw/a2.tif") + " to " + native_name("003/raw/a3.tif"),
       {{2, "a2.tif", 5}, {3, "a2.tif", 6}, {2, "a3.tif", 9}, {3, "a3.tif", 10}},
       {0, 0, 0, 0}},
      {{"--loops", "1", "--crop", "2,1,5,3"},
       "wrote 3 TIFF files, frames of 5 x 3, " + bits_text(6) + ", " +
           native_name("001/raw/a1.tif") + " to " + native_name("001/raw/a3.tif"),
       {{1, "a1.tif", 0}, {1, "a2.tif", 4}, {1, "a3.tif", 8}},
       {2, 1, 5, 3}},
      {{"--parts", "2", "--crop", "0,4,9,1", "--compress", "lzw"},
       "wrote 4 TIFF files, frames of 9 x 1, " + bits_text(6) + ", " +
           native_name("001/raw/a2.tif") + " to " + native_name("004/raw/a2.tif"),
       {{1, "a2.tif", 4}, {2, "a2.tif", 5}, {3, "a2.tif", 6}, {4, "a2.tif", 7}},
       {0, 4, 9, 1}},
  };
  for (const EachCase& c : cases) {
    SCOPED_TRACE(c.out);
    for (unsigned loop = 1; loop <= 4; ++loop) {
      fs::remove_all(raw_folder(dir(), loop).parent_path());
    }
    std::vector<std::string> args{"in.his", "--each", "3", "4", "--make-folders"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expect_run(convert(args), 0, c.out + "\n", "");
    std::size_t files = 0;
    for (unsigned loop = 1; loop <= 4; ++loop) {
      if (fs::exists(raw_folder(dir(), loop))) {
        files += names_in(raw_folder(dir(), loop)).size();
      }
    }
    EXPECT_EQ(files, c.files.size());
    for (const auto& [loop, name, k] : c.files) {
      SCOPED_TRACE(name + " of loop " + std::to_string(loop));
      const FrameSpec expected =
          c.crop[2] == 0 ? frames[k]
                         : cropped(frames[k], c.crop[0], c.crop[1], c.crop[2], c.crop[3]);
      const std::vector<Page> pages = read_tiff(image_path(dir(), loop, name));
      expect_frames(pages, {expected});
      ASSERT_EQ(pages.size(), 1U);
      EXPECT_EQ(pages[0].x_position, static_cast<float>(expected.x_offset + c.crop[0]));
      EXPECT_EQ(pages[0].y_position, static_cast<float>(expected.y_offset + c.crop[1]));
    }
  }
}

// Parts, loops, crops and ranges beyond the file are usage errors that say what the file holds;
// nothing is written. --each once converted what it found of --frames 12-13 and succeeded, and a
// range that ends at 2^64 - 1 was once read as "to the end".
TEST_F(Convert, ChoicesBeyondTheFileAreRefusedWithStatusTwoInEveryMode) {
  put_file(encode_file(chosen_frames()));
  struct Refusal {
    std::vector<std::string> args;  // after in.his
    std::string err;
  };
  const std::string has = ": in.his has 12 frames\n";
  const std::string big = "1-18446744073709551615";
  const std::vector<Refusal> cases = {
      {{"out.tif", "--shape", "3", "4", "--parts", "4"}, "--parts 4: PARTNUM is 3\n"},
      {{"out.tif", "--shape", "3", "4", "--loops", "2-5"}, "--loops 2-5: LOOPNUM is 4\n"},
      {{"--each", "3", "4", "--parts", "3-4"}, "--parts 3-4: PARTNUM is 3\n"},
      {{"out.tif", "--crop", "5,0,5,1"}, "--crop 5,0,5,1: the frames of in.his are 9 x 5 pixels\n"},
      {{"out.tif", "--crop", "0,3,1,3", "--compress", "lzw"},
       "--crop 0,3,1,3: the frames of in.his are 9 x 5 pixels\n"},
      {{"--each", "3", "4", "--crop", "0,0,10,5"},
       "--crop 0,0,10,5: the frames of in.his are 9 x 5 pixels\n"},
      {{"out.tif", "--frames", "13"}, "--frames 13" + has},
      {{"--each", "3", "4", "--frames", "12-13"}, "--frames 12-13" + has},
      {{"--each", "3", "4", "--frames", "13-"}, "--frames 13-" + has},
      {{"out.tif", "--frames", big}, "--frames " + big + has},
      {{"out.tif", "--frames", big, "--compress", "deflate"}, "--frames " + big + has},
      {{"--each", "3", "4", "--frames", big}, "--frames " + big + has},
  };
  make_loop_dirs(4);
  for (const Refusal& c : cases) {
    std::vector<std::string> args{"in.his"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.err);
    expect_run(convert(args), 2, "", "quorvel-convert: " + c.err);
    EXPECT_EQ(names_in(dir()), (Names{"001", "002", "003", "004", "in.his"}));
    EXPECT_TRUE(names_in(dir() / "001" / "raw").empty());
  }
}

// A file cut at a frame's end (fewer frames than image_count) and stray bytes after the last
// frame are damage in every mode, as quorvel-info finds them: nothing written, status 1; with
// --keep-going the whole frames are converted, status 1. Once the plain stack converted the cut
// file, and --shape and --each the file with stray bytes, with status 0 and no word.
TEST_F(Convert, AFileCutAtAFramesEndOrWithStrayBytesIsDamageInEveryMode) {
  const std::vector<FrameSpec> frames = frame_sequence(6, 2, 4, 3);
  constexpr std::size_t FRAME_SIZE = 64 + 4 * 3 * 2;
  Bytes stray = encode_file(frames);
  stray.insert(stray.end(), {'x', 'y', 'z'});
  struct Fault {
    Bytes file;
    std::string line;
    std::size_t whole;
  };
  const Fault faults[] = {
      {encode_file({frames.begin(), frames.begin() + 3}),
       "quorvel-convert: in.his ends after 3 frames where image_count says 6\n", 3},
      {stray,
       "quorvel-convert: in.his is damaged: frame 7 at offset " + std::to_string(6 * FRAME_SIZE) +
           ": 3 bytes after the last whole frame that are not a frame header\n",
       6},
  };
  const std::vector<std::vector<std::string>> modes = {
      {"out.tif"},
      {"out.tif", "--compress", "lzw"},
      {"out.tif", "--shape", "2", "3"},
      {"--each", "2", "3"},
  };
  make_loop_dirs(3);
  for (const Fault& f : faults) {
    put_file(f.file);
    for (const std::vector<std::string>& mode : modes) {
      std::vector<std::string> args{"in.his"};
      args.insert(args.end(), mode.begin(), mode.end());
      SCOPED_TRACE(f.line + mode.back());
      expect_run(convert(args), 1, "", f.line + "quorvel-convert: nothing written\n");
      EXPECT_EQ(names_in(dir()), (Names{"001", "002", "003", "in.his"}));
      EXPECT_TRUE(names_in(dir() / "001" / "raw").empty());

      args.emplace_back("--keep-going");
      const ToolRun kept = convert(args);
      EXPECT_EQ(kept.status, 1);
      EXPECT_EQ(kept.err, f.line + "quorvel-convert: --keep-going: converting frames 1 to " +
                              std::to_string(f.whole) + "\n");
      if (mode.front() == "out.tif") {
        expect_frames(read_tiff(dir() / "out.tif"),
                      {frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(f.whole)});
        fs::remove(dir() / "out.tif");
      } else {
        std::size_t files = 0;
        for (unsigned loop = 1; loop <= 3; ++loop) {
          files += names_in(raw_folder(dir(), loop)).size();
          fs::remove_all(raw_folder(dir(), loop));
          fs::create_directories(raw_folder(dir(), loop));
        }
        EXPECT_EQ(files, f.whole);
      }
    }
  }
  // Frames chosen before the stray bytes are whole: they convert, status 0.
  put_file(stray);
  EXPECT_EQ(convert({"in.his", "out.tif", "--frames", "1-5"}).status, 0);
  EXPECT_EQ(convert({"in.his", "--each", "2", "3", "--parts", "1"}).status, 0);
}

}  // namespace
