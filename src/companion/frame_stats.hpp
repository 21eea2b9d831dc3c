// Statistics of every frame's values and the frames that stand out among them: plain records from
// one walk over the file, for the table, the JSON and the CSV of --stats and for anything that
// draws them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "his/frame_walk.hpp"
#include "his/his_header.hpp"

// One frame's values, as quorvel writes them: 12-bit values widened as unpack_12bit widens them
// (an odd-sized frame's last pixel has its low 4 bits 0), 16-bit values as they are.
struct FrameStats {
  std::uint64_t number = 0;  // counting from 1
  std::uint64_t pixels = 0;
  // Without pixels a frame has no values: min, max, mean and deviation are then 0 but mean
  // nothing, and are shown as missing (has_values).
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  double mean = 0;
  double deviation = 0;  // the population standard deviation: divided by pixels, not pixels - 1
  std::uint64_t zeros = 0;
  std::uint64_t saturated = 0;  // pixels at the encoding's largest value
};

// Whether the frame has values to show and judge: a frame of width or height 0 has none.
[[nodiscard]] inline bool has_values(const FrameStats& stats) {
  return stats.pixels > 0;
}

enum class OddReason : std::uint8_t {
  ALL_ZERO,   // every pixel is 0 (a frame with pixels)
  SATURATED,  // more than the saturated share of the pixels are at the largest value
  MEAN_FAR,   // the mean is further from the median of the means than far_mads MADs
};

// "all_zero", "saturated", "mean_far": the reason's name in JSON and in the Python module.
[[nodiscard]] const char* odd_reason_kind(OddReason reason);

struct OddFrame {
  std::uint64_t number = 0;
  OddReason reason = OddReason::ALL_ZERO;
};

struct OddThresholds {
  double saturated_percent = 1.0;  // of the frame's pixels
  double far_mads = 5.0;
};

// The MAD never counts as less than this, in values: when more than half the frames have the
// very same mean (a MAD of 0), a frame still has to be far_mads values away to stand out, so that
// sequences of identical frames do not flag any frame that differs by a rounding.
inline constexpr double MAD_FLOOR = 1.0;

inline constexpr std::uint16_t LARGEST_12BIT = 4095;

// The largest value of the encoding: 4095 or 65535.
[[nodiscard]] std::uint16_t saturation_value(Encoding encoding);

// Running totals of values; exact, since 32767 x 32767 pixels of 65535 squared stay below 2^63.
struct ValueTally {
  std::uint64_t count = 0;
  std::uint16_t min = UINT16_MAX;
  std::uint16_t max = 0;
  std::uint64_t sum = 0;
  std::uint64_t sum_squares = 0;
  std::uint64_t zeros = 0;
  std::uint64_t saturated = 0;
};

// Adds values (numbers of this machine) to tally; saturation is the encoding's largest value.
void tally_values(ValueTally& tally, std::span<const std::uint16_t> values,
                  std::uint16_t saturation);

// The frame's record from its tally: mean and deviation from the exact sums.
[[nodiscard]] FrameStats stats_of(std::uint64_t number, const ValueTally& tally);

// The spread of the frame means: lowest, highest, median and median absolute deviation, of the
// means that are numbers (NaN stands for a frame without values). All 0 without any.
struct MeanSpread {
  double low = 0;
  double high = 0;
  double median = 0;
  double mad = 0;
};

[[nodiscard]] MeanSpread mean_spread(std::span<const double> means);

// Whether the mean stands out against the spread: |mean - median| > far_mads x max(MAD,
// MAD_FLOOR).
[[nodiscard]] bool mean_is_far(double mean, const MeanSpread& spread, double far_mads);

struct SequenceStats {
  std::uint64_t frames = 0;          // whole frames with statistics
  std::uint64_t without_values = 0;  // whole frames without pixels, judged by nothing
  // Each whole frame's mean, frame 1 first; NaN for a frame without values.
  std::vector<double> means;
  MeanSpread spread;
  // By frame number, each frame's reasons in the order of OddReason.
  std::vector<OddFrame> odd;
  // The frame that ended the walk, unless it was the end of the file after a whole frame.
  std::optional<WalkedFrame> damage;
  // The frame whose pixel data could not be read (or had no memory): the statistics stop before
  // it, as they do at damage.
  std::optional<std::uint64_t> unreadable;
};

// Makes room for the statistics of `frames` frames, when it can be had: growing frame by frame
// touches new memory at every doubling, and each page first touched costs a fault.
void reserve_frame_stats(SequenceStats& sequence, std::uint64_t frames);

// Adds a frame's statistics to the sequence's, after those of the frames before it.
void add_frame_stats(SequenceStats& sequence, const FrameStats& stats,
                     const OddThresholds& thresholds);

// Judges the frames of the sequence against each other, once all are added.
void finish_sequence_stats(SequenceStats& sequence, const OddThresholds& thresholds);

// Indexes the frames of the walk's stream (reading it at offsets; its position is left alone and
// the walk's first_shape is set to the index's), hands each whole frame's statistics to each_frame
// in frame order, one at a time (on either of the walk's threads), once it and the frames before
// it are tallied, and judges the frames against thresholds at the end. On two cores two threads
// read and tally 256 KiB slots of pixel data side by side: many small frames of one size in one
// read, a large frame in pieces. Memory: the index (a few bytes per run of frames of one size), a
// slot of 256 KiB per thread and one double per frame (800 KB for 100 000 frames).
[[nodiscard]] SequenceStats walk_frame_stats(
    FrameWalk& walk, const OddThresholds& thresholds,
    const std::function<void(const FrameStats&)>& each_frame);
