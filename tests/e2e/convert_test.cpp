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
  std::uint16_t resolution_unit = 0;
  float x_resolution = 0;
  std::vector<std::uint16_t> values;
  // Where the page's pixel data lie in the file, and where its directory is.
  std::vector<std::uint64_t> strip_offsets;
  std::vector<std::uint64_t> strip_bytes;
  std::uint64_t directory_offset = 0;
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
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &page.resolution_unit);
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.x_resolution);
  page.directory_offset = TIFFCurrentDirOffset(tiff);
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
};

// Odd widths and heights, an odd pixel count of 12-bit data (its last pixel from a lone byte), one
// frame and many, each compression.
TEST_F(Convert, EveryPageHoldsItsFramesValuesInEachEncodingAndCompression) {
  for (const RoundTrip c : {RoundTrip{6, 33, 17, 5, "none", COMPRESSION_NONE},
                            RoundTrip{2, 1, 1, 1, "none", COMPRESSION_NONE},
                            RoundTrip{2, 31, 7, 3, "deflate", COMPRESSION_ADOBE_DEFLATE},
                            RoundTrip{6, 7, 3, 1, "lzw", COMPRESSION_LZW},
                            RoundTrip{6, 64, 64, 4, "deflate", COMPRESSION_ADOBE_DEFLATE},
                            RoundTrip{2, 129, 33, 2, "lzw", COMPRESSION_LZW}}) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " " + c.compress);
    const std::vector<FrameSpec> frames = frame_sequence(c.frames, c.type, c.width, c.height);
    put_file(encode_file(frames));
    expect_run(convert({"in.his", "out.tif", "--compress", c.compress}), 0,
               "wrote out.tif: " + frames_text(c.frames, c.width, c.height) + ", " +
                   bits_text(c.type) + ", " + c.compress + "\n",
               "");
    const std::vector<Page> pages = read_tiff(dir() / "out.tif");
    expect_frames(pages, frames);
    for (const Page& page : pages) {
      EXPECT_EQ(page.compression, c.tag);
      EXPECT_EQ(page.predictor, c.tag == COMPRESSION_NONE ? 0 : PREDICTOR_HORIZONTAL);
    }
    EXPECT_EQ(names_in(dir()), (Names{"in.his", "out.tif"}));
  }
}

// A comment ends at its first zero byte; an empty one gives no PageName; offsets with the high bit
// set stay unsigned.
TEST_F(Convert, PagesKeepTheCommentsAndOffsetsOfTheirFrames) {
  std::vector<FrameSpec> frames = frame_sequence(3, 2, 5, 3);
  frames[0].comment = "first frame";
  frames[0].x_offset = 65535;
  frames[0].y_offset = 32768;
  frames[1].comment = std::string("kept\0dropped", 12);
  frames[1].x_offset = 7;
  frames[1].y_offset = 0;
  put_file(encode_file(frames));
  ASSERT_EQ(convert({"in.his", "out.tif"}).status, 0);
  const std::vector<Page> pages = read_tiff(dir() / "out.tif");
  expect_frames(pages, frames);
  const std::optional<std::string> names[] = {"first frame", "kept", std::nullopt};
  for (std::size_t k = 0; k < pages.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pages[k].page_name, names[k]);
    EXPECT_EQ(pages[k].x_position, static_cast<float>(frames[k].x_offset));
    EXPECT_EQ(pages[k].y_position, static_cast<float>(frames[k].y_offset));
    EXPECT_EQ(pages[k].resolution_unit, RESUNIT_NONE);
    EXPECT_EQ(pages[k].x_resolution, 1.0F);
    EXPECT_EQ(pages[k].description, std::nullopt);
  }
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
               "wrote out.tif: " + frames_text(c.count, 9, 5) + ", " + bits_text(6) + ", none\n",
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
// image_count of 0.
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
             "LOOPNUM is 65536 x 65536 = 4294967296: nothing written\n"}}) {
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

// ImageJ reads a hyperstack's pixels as one block: all directories first, then every page's
// pixels one after the other in page order.
TEST_F(Convert, AShapedStackIsAHyperstackWithItsPixelsInOneBlock) {
  const std::vector<FrameSpec> frames = frame_sequence(12, 6, 33, 17);
  put_file(encode_file(frames));
  expect_run(convert({"in.his", "out.tif", "--shape", "3", "4"}), 0,
             "wrote out.tif: " + frames_text(12, 33, 17) + ", " + bits_text(6) +
                 ", none, an ImageJ hyperstack of 3 parts (t) x 4 loops (z)\n",
             "");
  const std::vector<Page> pages = read_tiff(dir() / "out.tif");
  expect_frames(pages, frames);
  ASSERT_EQ(pages.size(), 12U);
  EXPECT_EQ(pages[0].description,
            "ImageJ=1.11a\nimages=12\nslices=4\nframes=3\nhyperstack=true\n"
            "mode=grayscale\nmin=0.0\nmax=4095.0\nloop=false\n");
  std::uint64_t last_directory = 0;
  for (const Page& page : pages) {
    last_directory = std::max(last_directory, page.directory_offset);
  }
  std::uint64_t next = pages[0].strip_offsets.at(0);
  EXPECT_GT(next, last_directory);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    EXPECT_EQ(pages[k].description.has_value(), k == 0) << k;
    for (std::size_t s = 0; s < pages[k].strip_offsets.size(); ++s) {
      EXPECT_EQ(pages[k].strip_offsets[s], next) << k << " " << s;
      next += pages[k].strip_bytes[s];
    }
  }
  EXPECT_EQ(next, fs::file_size(dir() / "out.tif"));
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
    EXPECT_EQ(kept.out, "wrote out.tif: " + frames_text(2, 4, 3) + ", 16-bit, none\n");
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
  const std::string shape = frames_text(3, 513, 401) + ", " + bits_text(6) + ", none\n";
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
  EXPECT_EQ(kept.out,
            "wrote out.tif: " + frames_text(3, 513, 401) + ", " + bits_text(6) + ", none\n");
  expect_frames(read_tiff(dir() / "out.tif"), {frames.begin(), frames.begin() + 3});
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
      {"in.his", "out.tif", "--unknown"},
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

}  // namespace
