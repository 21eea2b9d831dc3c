// quorvel-info's pieces on values in memory: count pairs, comment text, the contrast stretch, a
// frame's values as the pictures take them, and the plan (in a scratch folder as the current
// folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "companion/frame_stats.hpp"
#include "his/frame_walk.hpp"
#include "his/input_stream.hpp"
#include "his_builder.hpp"
#include "info/describe.hpp"
#include "info/picture.hpp"
#include "info/plan.hpp"
#include "info/plan_folders.hpp"
#include "info/plan_json.hpp"
#include "info/report.hpp"
#include "layout/split_layout.hpp"
#include "run_tool.hpp"

namespace fs = std::filesystem;

namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(CountPairs, EveryFactorPairOfTheFramesFoundInRange) {
  EXPECT_EQ(count_pairs(0), Pairs{});
  EXPECT_EQ(count_pairs(1), (Pairs{{1, 1}}));
  EXPECT_EQ(count_pairs(7), (Pairs{{1, 7}, {7, 1}}));
  EXPECT_EQ(count_pairs(12), (Pairs{{1, 12}, {2, 6}, {3, 4}, {4, 3}, {6, 2}, {12, 1}}));
  // 2^32 frames: a count above 2147483647 cannot be typed as a positive argument.
  const Pairs large = count_pairs(std::uint64_t{1} << 32U);
  ASSERT_EQ(large.size(), 29U);
  EXPECT_EQ(large.front(), (std::pair<std::uint32_t, std::uint32_t>{4, 1U << 30U}));
  EXPECT_EQ(large.back(), (std::pair<std::uint32_t, std::uint32_t>{1U << 30U, 4}));
}

TEST(CommentText, AnyBytesBecomePrintableTextAndLosslessUtf8) {
  const std::string bytes{'a', '"', '\\', '\0', '\x7F', '\x80', '\xFF', '\n', ' ', '~'};
  EXPECT_EQ(escape_comment(bytes), R"(a\"\\\x00\x7F\x80\xFF\x0A ~)");
  const std::string latin1{'A', '\0', '\x80', '\xFF'};
  EXPECT_EQ(latin1_to_utf8(latin1), std::string("A\0\xC2\x80\xC3\xBF", 6));
}

TEST(Stretch, PercentilesCutHalfAPerMilleAtEachEnd) {
  std::vector<std::uint16_t> values(1000);
  std::iota(values.rbegin(), values.rend(), std::uint16_t{0});
  const Stretch thousand = percentile_stretch(values, Encoding::BITS16);
  EXPECT_EQ(thousand.low, 5);
  EXPECT_EQ(thousand.high, 994);
  // Fewer than 200 values cut nothing: minimum to maximum.
  values.resize(199);
  const Stretch few = percentile_stretch(values, Encoding::BITS12);
  EXPECT_EQ(few.low, 801);
  EXPECT_EQ(few.high, 999);
  EXPECT_EQ(few.largest, 4095);
  EXPECT_EQ(thousand.largest, 65535);
}

TEST(Stretch, ValuesMapToBlackThroughWhiteRounded) {
  EXPECT_EQ(stretch_value(1, {0, 2, 4095}), 128);
  EXPECT_EQ(stretch_value(2148, {100, 4195, 65535}), 128);
  EXPECT_EQ(stretch_value(100, {100, 4195, 65535}), 0);
  EXPECT_EQ(stretch_value(99, {100, 4195, 65535}), 0);
  EXPECT_EQ(stretch_value(4195, {100, 4195, 65535}), 255);
  EXPECT_EQ(stretch_value(65535, {100, 4195, 65535}), 255);
}

// Nothing to stretch: the flat value is drawn at its place in the encoding's range, so that a dark
// frame and a saturated one differ; the few values off it are black below and white above.
TEST(Stretch, AFlatFrameIsDrawnAtItsValueInTheEncodingsRange) {
  struct Case {
    Encoding encoding;
    std::uint16_t flat;
    std::uint8_t shade;
  };
  for (const Case c : {Case{Encoding::BITS12, 0, 0}, Case{Encoding::BITS12, 4095, 255},
                       Case{Encoding::BITS12, 2048, 128}, Case{Encoding::BITS12, 8, 0},
                       Case{Encoding::BITS12, 9, 1}, Case{Encoding::BITS16, 0, 0},
                       Case{Encoding::BITS16, 65535, 255}, Case{Encoding::BITS16, 4095, 16},
                       Case{Encoding::BITS16, 32768, 128}}) {
    SCOPED_TRACE(c.flat);
    // Two values off the flat one in 1000 lie beyond the percentiles.
    std::vector<std::uint16_t> values(1000, c.flat);
    values[0] = 0;
    values[1] = saturation_value(c.encoding);
    const Stretch stretch = percentile_stretch(values, c.encoding);
    EXPECT_EQ(stretch.low, c.flat);
    EXPECT_EQ(stretch.high, c.flat);
    EXPECT_EQ(stretch_value(c.flat, stretch), c.shade);
    if (c.flat > 0) {
      EXPECT_EQ(stretch_value(c.flat - 1, stretch), 0);
    }
    if (c.flat < stretch.largest) {
      EXPECT_EQ(stretch_value(c.flat + 1, stretch), 255);
    }
  }
}

// The values of a 12-bit frame of an odd pixel count: every pixel as it was packed, but the last
// keeps only its first byte, so its low four bits read as 0.
std::vector<std::uint16_t> with_last_cut(std::vector<std::uint16_t> pixels) {
  pixels.back() &= 0xFF0U;
  return pixels;
}

TEST(FrameValues, SixteenBitValuesAsWrittenAndTwelveBitWidenedAsNumbersOfThisMachine) {
  struct Case {
    const char* what;
    std::int16_t type;
    std::int16_t width;
    std::int16_t height;
    std::vector<std::uint16_t> pixels;
    std::vector<std::uint16_t> expected;
  };
  const std::vector<std::uint16_t> twelve = pattern_pixels(99, 1, 4096);
  const std::vector<std::uint16_t> sixteen = pattern_pixels(35, 2, 65536);
  // One set of buffers for all, as a run keeps them from frame to frame.
  const Case cases[] = {
      {"12-bit, 11 x 9", HIS_TYPE_12BIT, 11, 9, twelve, with_last_cut(twelve)},
      {"12-bit, 3 x 1", HIS_TYPE_12BIT, 3, 1, {0xABC, 0x123, 0x456}, {0xABC, 0x123, 0x450}},
      {"16-bit, 2 x 2: the two bytes of each differ",
       HIS_TYPE_16BIT,
       2,
       2,
       {0x0102, 0xFF00, 0x00FF, 0xABCD},
       {0x0102, 0xFF00, 0x00FF, 0xABCD}},
      {"16-bit, 7 x 5", HIS_TYPE_16BIT, 7, 5, sixteen, sixteen},
  };
  const ScratchDir dir;
  PictureBuffers buffers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameSpec frame_spec = blank_frame(c.type, c.width, c.height, 1);
    frame_spec.pixels = c.pixels;
    write_bytes(dir.path() / "in.his", encode_frame(frame_spec));
    FrameStatus failure = FrameStatus::WHOLE;
    const FilePtr stream = open_input((dir.path() / "in.his").string().c_str(), failure);
    std::optional<FrameWalk> walk = start_walk(stream.get());
    ASSERT_TRUE(walk.has_value());
    const std::optional<WalkedFrame> frame = walk_next(*walk);
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->status, FrameStatus::WHOLE);
    ASSERT_EQ(load_frame_values(*walk, *frame, buffers), LoadResult::OK);
    EXPECT_EQ(buffers.values, c.expected);
  }
}

// A report of frames whole frames whose first header says count.
FileReport report_of(std::uint64_t frames, std::uint32_t count) {
  FileReport report;
  report.path = "in.his";
  report.frames_found = frames;
  HIS_Header first;
  first.bytes[0] = 'I';
  first.bytes[1] = 'M';
  store_le16(first.bytes, his_offset::IMAGE_COUNT_LOW, static_cast<std::uint16_t>(count));
  store_le16(first.bytes, his_offset::IMAGE_COUNT_HIGH, static_cast<std::uint16_t>(count >> 16U));
  report.first = first;
  return report;
}

std::string native(std::string name) {
  std::replace(name.begin(), name.end(), '/', PATH_SEPARATOR);
  return name;
}

// Runs each test in a scratch folder of its own as the current folder.
class PlanTest : public testing::Test {
 public:
  PlanTest(const PlanTest&) = delete;
  PlanTest& operator=(const PlanTest&) = delete;
  PlanTest(PlanTest&&) = delete;
  PlanTest& operator=(PlanTest&&) = delete;

 protected:
  PlanTest() : previous_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~PlanTest() override { fs::current_path(previous_); }

 private:
  ScratchDir dir_;
  fs::path previous_;
};

TEST_F(PlanTest, FoldersImagesAndOverwritesOfTheSplitAreFoundAndMissingFoldersMade) {
  fs::create_directories("001/raw");
  fs::create_directories("003/raw");
  for (const char* image : {"001/raw/a1.img", "001/raw/a2.img", "003/raw/a2.img"}) {
    std::ofstream(image).put('x');
  }
  Plan plan = make_plan(report_of(6, 6), " +2", "3x");
  EXPECT_EQ(plan.count_check, CountCheck::PASSES);
  EXPECT_EQ(plan.images, 6U);
  EXPECT_EQ(plan.first_image, native("001/raw/a1.img"));
  EXPECT_EQ(plan.last_image, native("003/raw/a2.img"));
  EXPECT_EQ(plan.folders, 3U);
  EXPECT_EQ(plan.missing_loops, std::vector<std::uint32_t>{2});
  EXPECT_EQ(plan.overwrites, 3U);
  EXPECT_EQ(plan_status(plan), INFO_FOUND);
  EXPECT_EQ(make_missing_folders(plan), INFO_CLEAN);
  EXPECT_TRUE(fs::is_directory("002/raw"));
  EXPECT_EQ(plan.folders_made, 1U);
  EXPECT_EQ(plan_status(plan), INFO_CLEAN);
}

TEST_F(PlanTest, NegativeCountsAreHugeAndTheSplitStopsWhereTheFramesEnd) {
  // 4294967295 x 4294967290 wraps to 6 shots: six images of part 1, then the seventh read fails.
  const Plan plan = make_plan(report_of(6, 6), "-1", "-6");
  EXPECT_EQ(plan.count_check, CountCheck::PASSES);
  EXPECT_TRUE(plan.shots_wrapped);
  EXPECT_EQ(plan.images, 6U);
  EXPECT_EQ(plan.last_image, native("006/raw/a0000001.img"));
  EXPECT_EQ(plan.folders, 6U);
  EXPECT_TRUE(plan.stop_at_end);
  EXPECT_EQ(plan_status(plan), INFO_FOUND);
}

TEST_F(PlanTest, NoFolderIsMadeForAFailingCountOrBeyondTheLimit) {
  testing::internal::CaptureStderr();
  Plan failing = make_plan(report_of(6, 6), "2", "4");
  EXPECT_EQ(failing.count_check, CountCheck::FAILS);
  EXPECT_EQ(make_missing_folders(failing), INFO_FAILED);
  // A file of 4294967295 frames split into as many loops: nothing is checked or made.
  Plan huge = make_plan(report_of(0xFFFFFFFFU, 0xFFFFFFFFU), "1", "-1");
  EXPECT_EQ(huge.count_check, CountCheck::PASSES);
  EXPECT_EQ(huge.folders, 0xFFFFFFFFU);
  EXPECT_FALSE(huge.folders_checked);
  EXPECT_EQ(make_missing_folders(huge), INFO_FAILED);
  EXPECT_EQ(plan_status(huge), INFO_FOUND);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorvel-info: no folder made: quorvel would write nothing with these arguments\n"
            "quorvel-info: no folder made: these arguments need 4294967295 loop folders; "
            "--make-folders makes at most 100000\n");
  EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(PlanTest, DamageBeforeTheLastImageStopsTheSplitThere) {
  FileReport report = report_of(3, 6);
  WalkedFrame damage;
  damage.number = 4;
  damage.offset = 300;
  damage.status = FrameStatus::CUT_PIXELS;
  report.damage = damage;
  fs::create_directories("001/raw");
  fs::create_directories("002/raw");
  fs::create_directories("003/raw");
  const Plan plan = make_plan(report, "2", "3");
  EXPECT_EQ(plan.images, 3U);
  ASSERT_TRUE(plan.stop.has_value());
  EXPECT_EQ(plan.stop->number, 4U);
  EXPECT_EQ(plan_status(plan), INFO_FOUND);
  // The same damage after the frames the split takes does not matter to it.
  report.first = report_of(3, 3).first;
  EXPECT_EQ(plan_status(make_plan(report, "1", "3")), INFO_CLEAN);
}

TEST_F(PlanTest, TheFirstImageInFrameOrderThatCannotBeWrittenStopsTheSplit) {
  // 2 parts of 3 loops: frame k goes to loop k mod 3 + 1 of part k / 3 + 1.
  struct Case {
    const char* what;
    std::vector<const char*> folders;
    const char* image_folder;  // a folder where an image belongs
    std::uint64_t written;
  };
  const Case cases[] = {
      {"a folder with the name of frame 4's image",
       {"001/raw", "002/raw", "003/raw"},
       "001/raw/a2.img",
       3},
      {"frame 3's folder is missing before it", {"001/raw", "002/raw"}, "001/raw/a2.img", 2},
      {"before the missing folder", {"001/raw", "002/raw"}, "002/raw/a1.img", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
      fs::remove_all(entry.path());
    }
    for (const char* folder : c.folders) {
      fs::create_directories(folder);
    }
    fs::create_directory(c.image_folder);
    std::ofstream("001/raw/a1.img").put('x');
    const FileReport report = report_of(6, 6);
    const Plan plan = make_plan(report, "2", "3");
    const Json json = plan_json(plan, report);
    EXPECT_EQ(json["images_written"], c.written);
    // 001/raw/a1.img is overwritten; a folder is not.
    EXPECT_EQ(json["overwritten_images"], 1);
    EXPECT_EQ(plan_status(plan), INFO_FOUND);
  }
}

}  // namespace
