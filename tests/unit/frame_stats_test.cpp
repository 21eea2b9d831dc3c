// --stats's records: every frame's statistics against a plain computation of them, in both
// encodings and at the sizes where the chunks and vector steps end, and the rules that single out
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "companion/frame_stats.hpp"
#include "his/frame_walk.hpp"
#include "his/input_stream.hpp"
#include "his_builder.hpp"
#include "info/report.hpp"
#include "info/stats_command.hpp"
#include "info/stats_text.hpp"
#include "run_tool.hpp"

namespace {

// The frames' records in the order the walk handed them out, so that frames[k] should carry number
// k + 1, and beside them the result for the sequence as a whole, which holds the odd frames and
// any damage.
struct Walked {
  std::vector<FrameStats> frames;
  SequenceStats sequence;
};

// Takes a file's bytes through the real path: written to disk, opened, walked. The order of the
// declarations matters: locals are destroyed in reverse, so the walk goes before the stream it
// reads from, and the stream before the directory that holds the file.
Walked walk_stats(const Bytes& file, const OddThresholds& thresholds = {}) {
  const ScratchDir dir;
  write_bytes(dir.path() / "in.his", file);
  FrameStatus failure = FrameStatus::WHOLE;
  const FilePtr stream = open_input((dir.path() / "in.his").string().c_str(), failure);
  std::optional<FrameWalk> walk = start_walk(stream.get());
  EXPECT_TRUE(walk.has_value());
  Walked walked;
  // The callback appends to a plain vector without a lock, so it has to be called by one thread at
  // a time and in file order, whichever threads do the tallying.
  walked.sequence = walk_frame_stats(
      *walk, thresholds, [&walked](const FrameStats& stats) { walked.frames.push_back(stats); });
  return walked;
}

// The statistics of values as anyone would compute them: two passes in long double.
FrameStats reference_stats(std::uint64_t number, const std::vector<std::uint16_t>& values,
                           std::uint16_t saturation) {
  FrameStats stats;
  stats.number = number;
  stats.pixels = values.size();
  stats.zeros = static_cast<std::uint64_t>(std::count(values.begin(), values.end(), 0));
  stats.saturated =
      static_cast<std::uint64_t>(std::count(values.begin(), values.end(), saturation));
  // Without values the minimum and maximum would be read through end iterators and the mean
  // divided by 0. An empty frame therefore keeps the defaults of FrameStats for these fields, and
  // its counts are 0.
  if (values.empty()) {
    return stats;
  }
  stats.min = *std::min_element(values.begin(), values.end());
  stats.max = *std::max_element(values.begin(), values.end());
  const auto n = static_cast<long double>(values.size());
  // The start value 0.0L makes accumulate add in long double. With a plain 0 it would add in int,
  // which 65792 values near 65535 overflow.
  const long double mean = std::accumulate(values.begin(), values.end(), 0.0L) / n;
  long double squares = 0;
  for (const std::uint16_t value : values) {
    // The subtraction is done in long double, so values below the mean give negative differences
    // and do not wrap as unsigned ones would.
    squares += (value - mean) * (value - mean);
  }
  stats.mean = static_cast<double>(mean);
  // Divides by n, not n - 1: the values are the whole frame and not a sample of it. For 1 and 3
  // the mean is 2, the squares add up to 2 and the deviation is 1.
  stats.deviation = static_cast<double>(std::sqrt(squares / n));
  return stats;
}

// Counts and extremes are integers and must match exactly; mean and deviation may differ by
// rounding. The tolerance grows with the expected value, and std::max(1.0, ...) keeps it from
// shrinking to nothing where that is near 0, as for a flat frame's deviation.
void expect_stats(const FrameStats& actual, const FrameStats& expected) {
  EXPECT_EQ(actual.number, expected.number);
  EXPECT_EQ(actual.pixels, expected.pixels);
  EXPECT_EQ(actual.min, expected.min);
  EXPECT_EQ(actual.max, expected.max);
  EXPECT_NEAR(actual.mean, expected.mean, 1e-12 * std::max(1.0, expected.mean));
  EXPECT_NEAR(actual.deviation, expected.deviation, 1e-9 * std::max(1.0, expected.deviation));
  EXPECT_EQ(actual.zeros, expected.zeros);
  EXPECT_EQ(actual.saturated, expected.saturated);
}

// Values that hit 0, the saturation value and the middle of the range among random ones.
std::vector<std::uint16_t> with_extremes(std::size_t count, std::uint32_t seed,
                                         std::uint16_t saturation) {
  // The limit is one past the largest value, 4096 or 65536. The latter does not fit in 16 bits, so
  // the sum is made in 32.
  std::vector<std::uint16_t> values = pattern_pixels(count, seed, std::uint32_t{saturation} + 1);
  // Every seventh value is an extreme, and a third of those are 0: index 0 gets 0, 7 and 14 get
  // the saturation value, 21 gets 0 again. Both counters thus have something to count in all but
  // the smallest frames.
  for (std::size_t i = 0; i < values.size(); i += 7) {
    values[i] = i % 3 == 0 ? 0 : saturation;
  }
  // Written last, so it wins over an extreme at the same index: a single pixel becomes 2048 or
  // 32768, not 0. These have just the top bit of their width set, which a signed comparison of
  // 16-bit values would take for negative. Needs at least one value, so callers must not ask for
  // none.
  values[values.size() / 2] = static_cast<std::uint16_t>(saturation / 2 + 1);
  return values;
}

TEST(FrameStats, ExactForBothEncodingsAtEverySizeWhereChunksEnd) {
  struct Case {
    const char* what;
    std::int16_t type;
    std::int16_t width;
    std::int16_t height;
  };
  // 65536 values are a chunk and 16 a vector step; 12-bit chunks end every 98304 bytes.
  const Case cases[] = {
      {"12-bit, 1 pixel: its low 4 bits are 0", HIS_TYPE_12BIT, 1, 1},
      {"16-bit, 1 pixel", HIS_TYPE_16BIT, 1, 1},
      {"12-bit, 11 x 9: odd count", HIS_TYPE_12BIT, 11, 9},
      {"16-bit, 7 x 5", HIS_TYPE_16BIT, 7, 5},
      {"16-bit, 17 x 1: a step and one", HIS_TYPE_16BIT, 17, 1},
      {"16-bit, 256 x 257: a chunk and 256", HIS_TYPE_16BIT, 256, 257},
      {"12-bit, 301 x 251: odd, over a chunk", HIS_TYPE_12BIT, 301, 251},
      {"16-bit, 0 x 5: no pixels", HIS_TYPE_16BIT, 0, 5},
  };
  // Each case is a file of two frames with different values, so that anything left over from the
  // first frame would show in the second.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The saturation value follows from the encoding alone: the largest number that 12 or 16 bits
    // hold.
    const std::uint16_t saturation = c.type == HIS_TYPE_12BIT ? 4095 : 65535;
    const auto pixels = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    std::vector<FrameSpec> frames;
    for (std::uint32_t k = 0; k < 2; ++k) {
      frames.push_back(blank_frame(c.type, c.width, c.height, 2));
      // with_extremes writes to the middle value and so cannot be called for the 0 x 5 frame.
      frames.back().pixels =
          pixels == 0 ? std::vector<std::uint16_t>{} : with_extremes(pixels, k + 1, saturation);
    }
    // Only the second frame has a comment, so its pixel data do not start at the same distance
    // from the header as the first one's.
    frames[1].comment = "a comment between header and pixels";
    const Walked walked = walk_stats(encode_file(frames));
    // Stops the test here if a frame is missing, since the loop below indexes both.
    ASSERT_EQ(walked.frames.size(), 2U);
    for (std::size_t k = 0; k < 2; ++k) {
      std::vector<std::uint16_t> values = frames[k].pixels;
      // Two 12-bit values share three bytes. An odd last one has only its upper 8 bits stored, so
      // 0xABC comes back as 0xAB0 and 4095 as 4080, which is no longer saturated. The expected
      // values have to lose the same bits.
      if (c.type == HIS_TYPE_12BIT && values.size() % 2 != 0) {
        values.back() &= 0xFF0U;
      }
      expect_stats(walked.frames[k], reference_stats(k + 1, values, saturation));
    }
    EXPECT_FALSE(walked.sequence.damage.has_value());
  }
}

TEST(ValueTally, ExactAtEachEncodingsLargestValueAndForValuesBeyondIt) {
  // Runs of the largest value fill the vector code's running sums to the brim; values beyond 4095
  // where 12-bit ones are expected are counted as exactly as any others.
  constexpr std::size_t MANY = 16 * 2048 * 2 + 37;  // past two blocks of vector steps, and a rest
  struct Case {
    const char* what;
    std::vector<std::uint16_t> values;
    std::uint16_t saturation;
  };
  const std::vector<Case> cases = {
      {"4095 throughout", std::vector<std::uint16_t>(MANY, 4095), 4095},
      {"65535 throughout", std::vector<std::uint16_t>(MANY, 65535), 65535},
      {"random 16-bit values, saturated at 4095", pattern_pixels(MANY, 3, 65536), 4095},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One value at a time, in plain integers, starting from the same defaults as the tally under
    // test.
    ValueTally expected;
    for (const std::uint16_t value : c.values) {
      expected.count += 1;
      expected.min = std::min(expected.min, value);
      expected.max = std::max(expected.max, value);
      expected.sum += value;
      // Widened before multiplying: 65535 * 65535 is 4294836225, more than the int that two 16-bit
      // operands are promoted to can hold.
      expected.sum_squares += std::uint64_t{value} * value;
      expected.zeros += value == 0 ? 1U : 0U;
      expected.saturated += value == c.saturation ? 1U : 0U;
    }
    // In two calls, the first ending within a vector step: the totals carry on.
    ValueTally tally;
    const std::span<const std::uint16_t> values(c.values);
    // 1001 is 62 steps of 16 and 9 more, so the first call ends with a partial step and the second
    // starts at an index that is not a multiple of 16.
    tally_values(tally, values.first(1001), c.saturation);
    tally_values(tally, values.subspan(1001), c.saturation);
    EXPECT_EQ(tally.count, expected.count);
    EXPECT_EQ(tally.min, expected.min);
    EXPECT_EQ(tally.max, expected.max);
    EXPECT_EQ(tally.sum, expected.sum);
    // Compared exactly, unlike mean and deviation in expect_stats: the sums are integers, so even
    // a single value lost or counted twice shows.
    EXPECT_EQ(tally.sum_squares, expected.sum_squares);
    EXPECT_EQ(tally.zeros, expected.zeros);
    EXPECT_EQ(tally.saturated, expected.saturated);
  }
}

TEST(FrameStats, ExactForSequencesThatFillManySlots) {
  struct Case {
    const char* what;
    std::int16_t type;
    std::int16_t width;
    std::int16_t height;
    std::size_t frames;
  };
  // Pixel data are taken in slots of 256 KiB; frames of 64 KiB and more are read at their offsets
  // by the thread that tallies them, smaller ones through the stream, several to a slot.
  const Case cases[] = {
      {"12-bit, 37 x 29: odd, many to a slot, more slots than are read ahead", HIS_TYPE_12BIT, 37,
       29, 1500},
      {"16-bit, 200 x 150: several to a slot, through the stream", HIS_TYPE_16BIT, 200, 150, 9},
      {"12-bit, 301 x 291: odd, at their offsets, some across slots", HIS_TYPE_12BIT, 301, 291, 7},
      {"16-bit, 500 x 300: at their offsets, each across slots", HIS_TYPE_16BIT, 500, 300, 5},
  };
  // How the sizes meet the 262144-byte slot: 200 x 150 takes 60000 bytes, four to a slot, and
  // stays below 64 KiB. 301 x 291 takes a little over 131072, so two do not quite fit and some
  // frames straddle a boundary. 500 x 300 takes 300000, more than a slot, so each frame is put
  // together from several parts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t saturation = c.type == HIS_TYPE_12BIT ? 4095 : 65535;
    const auto pixels = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    std::vector<FrameSpec> frames;
    for (std::size_t k = 0; k < c.frames; ++k) {
      frames.push_back(
          blank_frame(c.type, c.width, c.height, static_cast<std::uint32_t>(c.frames)));
      // A seed of its own for each frame, so that a record delivered under another frame's number
      // would not match.
      frames.back().pixels = with_extremes(pixels, static_cast<std::uint32_t>(k + 1), saturation);
      // An odd comment puts the pixel data at odd offsets in the file.
      frames.back().comment = "odd";
    }
    const Walked walked = walk_stats(encode_file(frames));
    ASSERT_EQ(walked.frames.size(), c.frames);
    // Checks the order as well as the values: record k must have number k + 1, even where frames
    // are tallied by several threads.
    for (std::size_t k = 0; k < c.frames; ++k) {
      std::vector<std::uint16_t> values = frames[k].pixels;
      if (c.type == HIS_TYPE_12BIT && values.size() % 2 != 0) {
        values.back() &= 0xFF0U;
      }
      expect_stats(walked.frames[k], reference_stats(k + 1, values, saturation));
    }
    EXPECT_FALSE(walked.sequence.damage.has_value());
    EXPECT_FALSE(walked.sequence.unreadable.has_value());
  }
}

TEST(FrameStats, AllZeroAndAllSaturatedFramesAreFlatAndStandOut) {
  std::vector<FrameSpec> frames;
  for (const std::int16_t type : {HIS_TYPE_12BIT, HIS_TYPE_16BIT}) {
    const std::uint16_t saturation = type == HIS_TYPE_12BIT ? 4095 : 65535;
    for (const std::uint16_t value : {std::uint16_t{0}, saturation}) {
      // An even count: an odd 12-bit one would cut the last value to 4080.
      frames = {blank_frame(type, 4, 3, 1)};
      frames[0].pixels.assign(12, value);
      const Walked walked = walk_stats(encode_file(frames));
      ASSERT_EQ(walked.frames.size(), 1U);
      const FrameStats& stats = walked.frames[0];
      EXPECT_EQ(stats.min, value);
      EXPECT_EQ(stats.max, value);
      // Exact equality is meant: twelve equal integers add up and divide without rounding, and a
      // flat frame's deviation must be exactly 0, not a small remainder.
      EXPECT_EQ(stats.mean, value);
      EXPECT_EQ(stats.deviation, 0.0);
      EXPECT_EQ(stats.zeros, value == 0 ? 12U : 0U);
      EXPECT_EQ(stats.saturated, value == 0 ? 0U : 12U);
      const OddReason reason = value == 0 ? OddReason::ALL_ZERO : OddReason::SATURATED;
      // Just one entry: a lone frame's mean is itself the median of the means, so it is never far
      // from it, and the only reason left is the one its values give.
      ASSERT_EQ(walked.sequence.odd.size(), 1U);
      EXPECT_EQ(walked.sequence.odd[0].reason, reason);
      EXPECT_EQ(stats_status(walked.sequence), INFO_FOUND);
    }
  }
}

TEST(FrameStats, ADamagedFileHasTheStatisticsOfTheWholeFramesBeforeTheDamage) {
  const std::vector<FrameSpec> frames = frame_sequence(3, HIS_TYPE_12BIT, 5, 3);
  Bytes file = encode_file(frames);
  // The two bytes come off the end of the third frame's pixel data. The first two frames stay
  // whole, and the third has an intact header.
  file.resize(file.size() - 2);
  const Walked walked = walk_stats(file);
  ASSERT_EQ(walked.frames.size(), 2U);
  for (std::size_t k = 0; k < 2; ++k) {
    std::vector<std::uint16_t> values = frames[k].pixels;
    // 5 x 3 is 15 values, an odd count, so the last one loses its low 4 bits here too.
    values.back() &= 0xFF0U;
    expect_stats(walked.frames[k], reference_stats(k + 1, values, 4095));
  }
  ASSERT_TRUE(walked.sequence.damage.has_value());
  EXPECT_EQ(walked.sequence.damage->status, FrameStatus::CUT_PIXELS);
  EXPECT_EQ(walked.sequence.damage->number, 3U);
  EXPECT_EQ(walked.sequence.frames, 2U);
  EXPECT_EQ(stats_status(walked.sequence), INFO_FOUND);
}

// The frame a walk of the headers alone ends at, and the whole frames before it.
std::pair<std::optional<WalkedFrame>, std::uint64_t> header_walk_end(const Bytes& file) {
  const ScratchDir dir;
  write_bytes(dir.path() / "in.his", file);
  FrameStatus failure = FrameStatus::WHOLE;
  const FilePtr stream = open_input((dir.path() / "in.his").string().c_str(), failure);
  std::optional<FrameWalk> walk = start_walk(stream.get());
  for (;;) {
    // Walks until there is no further frame or one is not whole. An empty optional means that the
    // file ended cleanly; otherwise it holds the frame at which the walk stopped. The count is
    // read after that last step, and so covers the whole frames before it.
    std::optional<WalkedFrame> frame = walk_next(*walk);
    if (!frame || frame->status != FrameStatus::WHOLE) {
      return {std::move(frame), walk->frames_whole};
    }
  }
}

TEST(FrameStats, DamageAmongManySmallFramesIsFoundWhereTheHeaderWalkFindsIt) {
  // Small frames are walked from blocks read at once, not through the stream; whatever stops the
  // walk has to be the same frame, status and place as a walk of the headers finds.
  constexpr std::size_t FRAMES = 600;
  const auto sequence = [] {
    std::vector<FrameSpec> frames;
    for (std::size_t k = 0; k < FRAMES; ++k) {
      frames.push_back(blank_frame(HIS_TYPE_12BIT, 38, 29, FRAMES));
      frames.back().pixels =
          pattern_pixels(std::size_t{38} * 29, static_cast<std::uint32_t>(k), 4096);
      frames.back().comment = "odd";
    }
    return frames;
  };
  // Applies one change to a fresh copy of the sequence, so the cases cannot affect each other.
  const auto changed = [&sequence](const std::function<void(std::vector<FrameSpec>&)>& change) {
    std::vector<FrameSpec> frames = sequence();
    change(frames);
    return encode_file(frames);
  };
  const Bytes whole_file = encode_file(sequence());
  // The frames share shape and comment length and so encode to the same size, which makes this
  // division exact.
  const std::size_t frame_bytes = whole_file.size() / FRAMES;
  const auto cut = [&whole_file](std::size_t bytes) {
    return Bytes(whole_file.begin(), whole_file.end() - static_cast<std::ptrdiff_t>(bytes));
  };
  Bytes stray = whole_file;
  stray.insert(stray.end(), 10, 0x55);
  // A whole frame of another size among the others is no damage: the walk goes on past it.
  Bytes resized =
      changed([](std::vector<FrameSpec>& frames) { frames[400].comment = "a longer comment"; });
  resized.insert(resized.end(), 10, 0x55);
  const std::pair<const char*, Bytes> cases[] = {
      {"a frame without its magic", changed([](std::vector<FrameSpec>& frames) {
         // Index 400 is frame number 401, so 400 whole frames precede it and blocks of many frames
         // have been read by the time it is reached.
         frames[400].header_patches = {{0, 'X'}};
       })},
      {"a frame of another width", changed([](std::vector<FrameSpec>& frames) {
         // Width and pixels change together: the frame is consistent in itself and differs only
         // from the others in the file.
         frames[400].width = 40;
         frames[400].pixels.resize(std::size_t{40} * 29);
       })},
      {"a negative height", changed([](std::vector<FrameSpec>& frames) {
         // Sets the high byte of the 16-bit height: 29 is 0x001D and becomes 0xFF1D, which is -227
         // when read as signed.
         frames[400].header_patches = {{his_offset::HEIGHT + 1, 0xFF}};
       })},
      {"a comment past the end of the file", changed([](std::vector<FrameSpec>& frames) {
         // Has to be the last frame. After frame 401 there are still some 200 frames of over 1600
         // bytes each, so 30000 bytes would end inside the file.
         frames.back().declared_comment_length = 30000;
       })},
      {"a file cut in a frame's pixel data", cut(2)},
      {"a file cut in a frame's header", cut(frame_bytes - 20)},
      {"stray bytes after the frames", stray},
      {"stray bytes after a frame with a longer comment", resized},
  };
  const std::vector<FrameSpec> frames = sequence();
  for (const auto& [what, encoded] : cases) {
    SCOPED_TRACE(what);
    const auto [expected, whole] = header_walk_end(encoded);
    // All the cases must end in damage; an empty optional here would mean that the file did not
    // test what its name says.
    ASSERT_TRUE(expected.has_value());
    const Walked walked = walk_stats(encoded);
    ASSERT_TRUE(walked.sequence.damage.has_value());
    const WalkedFrame& damage = *walked.sequence.damage;
    EXPECT_EQ(damage.status, expected->status);
    EXPECT_EQ(damage.number, expected->number);
    EXPECT_EQ(damage.offset, expected->offset);
    EXPECT_EQ(damage.missing, expected->missing);
    EXPECT_EQ(damage.header.bytes, expected->header.bytes);
    EXPECT_EQ(walked.sequence.frames, whole);
    ASSERT_EQ(walked.frames.size(), whole);
    // The last whole frame precedes the damage, so its pixels are those of the unchanged sequence.
    // No low bits need masking, as 38 x 29 is an even count.
    expect_stats(walked.frames.back(),
                 reference_stats(whole, frames[static_cast<std::size_t>(whole - 1)].pixels, 4095));
  }
}

// A 16-bit 10 x 10 frame of each value, with `saturated` of its pixels at 65535 instead.
Bytes flat_frames(const std::vector<std::uint16_t>& values, std::size_t saturated_at = 0,
                  std::size_t saturated = 0) {
  // A frame has 100 pixels, so `saturated` is also a percentage and must not exceed 100.
  // `saturated_at` is an index from 0, one less than the frame's number; with the default count of
  // 0 nothing is filled.
  std::vector<FrameSpec> frames;
  for (std::size_t k = 0; k < values.size(); ++k) {
    frames.push_back(
        blank_frame(HIS_TYPE_16BIT, 10, 10, static_cast<std::uint32_t>(values.size())));
    frames.back().pixels.assign(100, values[k]);
    if (k == saturated_at) {
      std::fill_n(frames.back().pixels.begin(), saturated, 65535);
    }
  }
  return encode_file(frames);
}

// Means that rise evenly: drift(21, 1000, 10) runs from 1000 to 1200 with a median of 1100. Values
// past 65535 would wrap, so start and step have to stay small enough.
std::vector<std::uint16_t> drift(std::size_t frames, std::uint16_t start, std::uint16_t step) {
  std::vector<std::uint16_t> values(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    values[k] = static_cast<std::uint16_t>(start + k * step);
  }
  return values;
}

TEST(StatsLine, ColumnsAsPrintfWritesThemWithHalvesRoundedToEven) {
  // Means and deviations of sixteenths fall exactly halfway between two thousandths; a number
  // wider than its column pushes the line on, after its space.
  struct Case {
    FrameStats stats;
    std::string line;
  };
  // 2.0625 goes down to 2.062 and 2.1875 up to 2.188, each to the even last digit. 0.0005 is no
  // such tie, because the nearest double lies slightly above it, so it gives 0.001. Fields not
  // named keep their defaults, and the pixel count has no column.
  const std::vector<Case> cases = {
      {{.number = 1234567,
        .pixels = 200000000000,
        .max = 65535,
        .mean = 2.0625,
        .deviation = 2.1875,
        .zeros = 12345678901,
        .saturated = 123456789012},
       "1234567      0  65535        2.062        2.188 12345678901 123456789012\n"},
      {{.number = 12345678, .pixels = 4, .max = 65535, .mean = 65535, .deviation = 0.0005},
       "12345678      0  65535    65535.000        0.001           0           0\n"},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(stats_line(each.stats), each.line);
  }
}

TEST(OddFrames, DarkBrightAndSaturatedFramesStandOutAndASlowDriftDoesNot) {
  using Odd = std::vector<std::pair<std::uint64_t, OddReason>>;
  struct Case {
    const char* what;
    Bytes file;
    OddThresholds thresholds;
    Odd expected;
  };
  std::vector<std::uint16_t> dark = drift(21, 1000, 10);
  // The drift's median is 1100 and its median absolute deviation 50, so a mean is far beyond 5 x
  // 50 = 250. The ends of the drift are only 100 away, this frame 1100, and the bright one below
  // 400. Neither replacement changes the median or the deviation.
  dark[4] = 0;
  std::vector<std::uint16_t> bright = drift(21, 1000, 10);
  bright[16] = 1500;
  // Nine of ten equal means give a median absolute deviation of 0, so the floor of 1 decides and
  // the default limit is 5. Two saturated pixels lift such a frame's mean from 100 to 1408.7,
  // whereas at 65534 they add just 0.02.
  const std::vector<std::uint16_t> level(10, 100);
  // Near saturation, so that a few saturated pixels do not move the mean far.
  const std::vector<std::uint16_t> high_level(10, 65534);
  std::vector<std::uint16_t> off_by_4 = level;
  off_by_4[3] = 104;
  std::vector<std::uint16_t> off_by_6 = level;
  off_by_6[3] = 106;
  const Case cases[] = {
      {"a slow drift: 1000 to 1200", flat_frames(drift(21, 1000, 10)), {}, {}},
      {"a dark frame in the drift",
       flat_frames(dark),
       {},
       {{5, OddReason::ALL_ZERO}, {5, OddReason::MEAN_FAR}}},
      {"a bright frame in the drift", flat_frames(bright), {}, {{17, OddReason::MEAN_FAR}}},
      {"2 % saturated", flat_frames(high_level, 2, 2), {}, {{3, OddReason::SATURATED}}},
      {"1 % saturated is not above 1 %", flat_frames(high_level, 2, 1), {}, {}},
      {"1 % saturated above 0.5 %",
       flat_frames(high_level, 2, 1),
       {0.5, 5},
       {{3, OddReason::SATURATED}}},
      {"2 % saturated in a low frame also moves its mean far",
       flat_frames(level, 2, 2),
       {},
       {{3, OddReason::SATURATED}, {3, OddReason::MEAN_FAR}}},
      {"MAD 0: 4 values off is within 5 x the floor of 1", flat_frames(off_by_4), {}, {}},
      {"MAD 0: 6 values off is beyond it", flat_frames(off_by_6), {}, {{4, OddReason::MEAN_FAR}}},
      {"MAD 0: 4 values off beyond --far 3",
       flat_frames(off_by_4),
       {1, 3},
       {{4, OddReason::MEAN_FAR}}},
      {"one frame", flat_frames({7}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walked walked = walk_stats(c.file, c.thresholds);
    // Reduced to number and reason, so that one comparison checks which frames stand out, why, and
    // in what order; a frame with two reasons appears twice.
    Odd odd;
    for (const OddFrame& frame : walked.sequence.odd) {
      odd.emplace_back(frame.number, frame.reason);
    }
    EXPECT_EQ(odd, c.expected);
    // A single odd frame is enough to change the status, even in an undamaged file.
    EXPECT_EQ(stats_status(walked.sequence), c.expected.empty() ? INFO_CLEAN : INFO_FOUND);
  }
}

TEST(OddFrames, TheSpreadOfTheMeansIsTheirRangeMedianAndMedianAbsoluteDeviation) {
  // Unsorted on purpose. In order they are 1, 2, 5, 9, 100, and the outlier 100 moves neither the
  // median nor the median absolute deviation, though it would pull an average to 23.4.
  const std::vector<double> odd_count{5, 1, 9, 2, 100};
  const MeanSpread spread = mean_spread(odd_count);
  EXPECT_EQ(spread.low, 1);
  EXPECT_EQ(spread.high, 100);
  EXPECT_EQ(spread.median, 5);
  EXPECT_EQ(spread.mad, 4);  // distances 0, 4, 4, 3, 95
  const std::vector<double> even_count{4, 1, 3, 2};
  // With an even count the median is halfway between the middle two, here 2 and 3. The same goes
  // for the distances: 0.5 and 1.5 give 1.
  EXPECT_EQ(mean_spread(even_count).median, 2.5);
  EXPECT_EQ(mean_spread(even_count).mad, 1);  // distances 1.5, 1.5, 0.5, 0.5
  EXPECT_EQ(mean_spread({}).median, 0);
  // NaN stands for a frame without values, which has no mean.
  const std::vector<double> with_gaps{NAN, 5, 1, NAN, 9, 2, 100};
  // NaN compares false with everything and would upset any sorting, so it has to be left out
  // first; what remains are the five values from above, with the same results.
  EXPECT_EQ(mean_spread(with_gaps).median, 5);
  EXPECT_EQ(mean_spread(with_gaps).mad, 4);
  EXPECT_EQ(mean_spread(with_gaps).low, 1);
  // Nothing but NaN counts as no values at all and gives 0, not NaN.
  EXPECT_EQ(mean_spread(std::vector<double>{NAN, NAN}).high, 0);
}

// A frame without pixels has no values to judge: it neither stands out nor counts among the
// frames with statistics, whose spread is that of the others. (A walk's frames share their shape;
// the sequence takes any mix.)
TEST(OddFrames, AFrameWithoutPixelsIsJudgedByNothing) {
  // With a share of 0 a single saturated pixel would be too many, the strictest setting for a
  // frame whose own share would be 0 of 0.
  const OddThresholds zero_share{0, 5};
  SequenceStats sequence;
  for (const FrameStats& frame :
       {FrameStats{.number = 1, .pixels = 4, .min = 100, .max = 100, .mean = 100},
        FrameStats{.number = 2},
        FrameStats{.number = 3, .pixels = 4, .min = 100, .max = 100, .mean = 100},
        FrameStats{.number = 4, .pixels = 4, .min = 100, .max = 102, .mean = 101},
        FrameStats{.number = 5, .pixels = 4, .min = 900, .max = 900, .mean = 900}}) {
    // Called for each frame in turn, then finish_sequence_stats once: whether a mean is far can
    // only be told when the median of all the means is known.
    add_frame_stats(sequence, frame, zero_share);
  }
  finish_sequence_stats(sequence, zero_share);
  EXPECT_EQ(sequence.frames, 4U);
  EXPECT_EQ(sequence.without_values, 1U);
  // The means 100, 100, 101 and 900 have their middle between 100 and 101. Had the empty frame
  // counted with a mean of 0, the median would be 100. Frame 5 is 799.5 away, against a limit of
  // 5.
  EXPECT_EQ(sequence.spread.median, 100.5);
  ASSERT_EQ(sequence.odd.size(), 1U);
  EXPECT_EQ(sequence.odd[0].number, 5U);
  EXPECT_EQ(sequence.odd[0].reason, OddReason::MEAN_FAR);

  // A file of such frames has no frame with statistics: status 1, as an empty file.
  const Walked walked =
      walk_stats(encode_file(frame_sequence(3, HIS_TYPE_12BIT, 0, 7)), zero_share);
  // The empty frames still reach the callback, one record each; they are only kept out of the
  // count of frames with statistics.
  EXPECT_EQ(walked.frames.size(), 3U);
  EXPECT_EQ(walked.sequence.frames, 0U);
  EXPECT_EQ(walked.sequence.without_values, 3U);
  EXPECT_TRUE(walked.sequence.odd.empty());
  EXPECT_EQ(stats_status(walked.sequence), INFO_FOUND);
}

}  // namespace
