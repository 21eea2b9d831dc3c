#include "companion/frame_stats.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>

#include "companion/tally_x86.hpp"
#include "platform/buffer.hpp"

namespace {

double median_of(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 != 0) {
    return *middle;
  }
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// Appends MEAN_FAR for the frames whose means (frame 1 first) stand out, then orders the list by
// frame; a stable sort keeps each frame's own reasons before it.
void add_far_frames(std::vector<OddFrame>& odd, std::span<const double> means,
                    const MeanSpread& spread, double far_mads) {
  for (std::size_t i = 0; i < means.size(); ++i) {
    if (!std::isnan(means[i]) && mean_is_far(means[i], spread, far_mads)) {
      odd.push_back({i + 1, OddReason::MEAN_FAR});
    }
  }
  std::stable_sort(odd.begin(), odd.end(),
                   [](const OddFrame& a, const OddFrame& b) { return a.number < b.number; });
}

void tally_portable(ValueTally& tally, std::span<const std::uint16_t> values,
                    std::uint16_t saturation) {
  // Locals, which the compiler keeps in registers.
  std::uint16_t low = tally.min;
  std::uint16_t high = tally.max;
  std::uint64_t sum = 0;
  std::uint64_t squares = 0;
  std::uint64_t zeros = 0;
  std::uint64_t saturated = 0;
  for (const std::uint16_t value : values) {
    low = std::min(low, value);
    high = std::max(high, value);
    sum += value;
    squares += std::uint64_t{value} * value;
    zeros += value == 0 ? 1U : 0U;
    saturated += value == saturation ? 1U : 0U;
  }
  tally.count += values.size();
  tally.min = low;
  tally.max = high;
  tally.sum += sum;
  tally.sum_squares += squares;
  tally.zeros += zeros;
  tally.saturated += saturated;
}

}  // namespace

std::uint16_t saturation_value(Encoding encoding) {
  switch (encoding) {
    case Encoding::BITS16:
      return UINT16_MAX;
    case Encoding::BITS12:
      return LARGEST_12BIT;
  }
  return UINT16_MAX;
}

void tally_values(ValueTally& tally, std::span<const std::uint16_t> values,
                  std::uint16_t saturation) {
#ifdef QUORVEL_X86_KERNELS
  if (cpu_has_avx2()) {
    values = values.subspan(tally_avx2_steps(values.data(), values.size(), saturation, tally));
  }
#endif
  tally_portable(tally, values, saturation);
}

FrameStats stats_of(std::uint64_t number, const ValueTally& tally) {
  FrameStats stats;
  stats.number = number;
  stats.pixels = tally.count;
  stats.zeros = tally.zeros;
  stats.saturated = tally.saturated;
  if (tally.count == 0) {
    return stats;
  }
  stats.min = tally.min;
  stats.max = tally.max;
  // n x sum_squares - sum^2 would overflow 64 bits. Around q, the mean rounded down, the squares
  // stay exact integers: with sum = q n + r, the sum of (x - q)^2 is sum_squares - q (sum + r),
  // and the sum of (x - mean)^2 is that less r^2 / n. Only that last, small term is rounded.
  const std::uint64_t n = tally.count;
  const std::uint64_t q = tally.sum / n;
  const std::uint64_t r = tally.sum % n;
  const std::uint64_t around_q = tally.sum_squares - q * (tally.sum + r);
  const auto rest = static_cast<double>(r);
  const double around_mean = static_cast<double>(around_q) - rest * rest / static_cast<double>(n);
  stats.mean = static_cast<double>(q) + rest / static_cast<double>(n);
  stats.deviation = std::sqrt(std::max(around_mean, 0.0) / static_cast<double>(n));
  return stats;
}

MeanSpread mean_spread(std::span<const double> means) {
  std::vector<double> numbers;
  std::copy_if(means.begin(), means.end(), std::back_inserter(numbers),
               [](double mean) { return !std::isnan(mean); });
  if (numbers.empty()) {
    return {};
  }
  MeanSpread spread;
  const auto [low, high] = std::minmax_element(numbers.begin(), numbers.end());
  spread.low = *low;
  spread.high = *high;
  spread.median = median_of(numbers);
  std::vector<double> distances(numbers.size());
  std::transform(numbers.begin(), numbers.end(), distances.begin(),
                 [&spread](double mean) { return std::abs(mean - spread.median); });
  spread.mad = median_of(std::move(distances));
  return spread;
}

bool mean_is_far(double mean, const MeanSpread& spread, double far_mads) {
  return std::abs(mean - spread.median) > far_mads * std::max(spread.mad, MAD_FLOOR);
}

void reserve_frame_stats(SequenceStats& sequence, std::uint64_t frames) {
  // Any frame may stand out, and for two reasons at the most.
  static_cast<void>(try_reserve(sequence.means, frames) && try_reserve(sequence.odd, frames * 2));
}

// The reasons a frame stands out on its own come first, ALL_ZERO before SATURATED.
void add_frame_stats(SequenceStats& sequence, const FrameStats& stats,
                     const OddThresholds& thresholds) {
  if (has_values(stats) && stats.zeros == stats.pixels) {
    sequence.odd.push_back({stats.number, OddReason::ALL_ZERO});
  }
  if (static_cast<double>(stats.saturated) * 100.0 >
      thresholds.saturated_percent * static_cast<double>(stats.pixels)) {
    sequence.odd.push_back({stats.number, OddReason::SATURATED});
  }
  sequence.means.push_back(has_values(stats) ? stats.mean
                                             : std::numeric_limits<double>::quiet_NaN());
}

void finish_sequence_stats(SequenceStats& sequence, const OddThresholds& thresholds) {
  sequence.without_values = static_cast<std::uint64_t>(std::count_if(
      sequence.means.begin(), sequence.means.end(), [](double mean) { return std::isnan(mean); }));
  sequence.frames = sequence.means.size() - sequence.without_values;
  sequence.spread = mean_spread(sequence.means);
  add_far_frames(sequence.odd, sequence.means, sequence.spread, thresholds.far_mads);
}

const char* odd_reason_kind(OddReason reason) {
  switch (reason) {
    case OddReason::ALL_ZERO:
      return "all_zero";
    case OddReason::SATURATED:
      return "saturated";
    case OddReason::MEAN_FAR:
      return "mean_far";
  }
  return "unknown";
}
