#include "info/frame_stats.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "image/unpack.hpp"
#include "info/tally_x86.hpp"
#include "platform/buffer.hpp"

namespace {

// Values widened and tallied per chunk, so that they are summed while still in the cache: 128 KiB
// of values from 96 KiB of packed 12-bit data or 128 KiB of 16-bit data. Each chunk is at least
// as large as the stream's buffer (STATS_READ_BUFFER), so that it is read into place, not copied
// through the buffer.
constexpr std::int64_t CHUNK_VALUES = std::int64_t{1} << 16U;
constexpr std::int64_t CHUNK_PACKED_BYTES = CHUNK_VALUES / 2 * 3;

constexpr std::uint16_t LARGEST_12BIT = 4095;

struct ChunkBuffers {
  std::vector<std::uint8_t> packed;
  std::vector<std::uint16_t> values;
};

bool make_chunk_buffers(ChunkBuffers& buffers) {
  return try_resize(buffers.packed, CHUNK_PACKED_BYTES) && try_resize(buffers.values, CHUNK_VALUES);
}

// Values arrive in file byte order; a big-endian machine turns them into its numbers.
void to_native_numbers(std::span<std::uint16_t> values) {
  if constexpr (std::endian::native == std::endian::big) {
    std::transform(values.begin(), values.end(), values.begin(), from_file_order);
  }
}

// Reads bytes of the frame's pixel data from `from` into the start of buffer; an empty span when
// they cannot be read.
template <typename T>
std::span<T> read_chunk(const FrameWalk& walk, const WalkedFrame& frame, std::int64_t from,
                        std::int64_t units, std::vector<T>& buffer) {
  const std::span<T> chunk(buffer.data(), static_cast<std::size_t>(units));
  return read_pixel_bytes(walk, frame, from * static_cast<std::int64_t>(sizeof(T)),
                          std::as_writable_bytes(chunk))
             ? chunk
             : std::span<T>{};
}

// The frame's values chunk by chunk, each tallied as it is read; nullopt when its pixel data
// cannot be read.
std::optional<ValueTally> tally_frame(const FrameWalk& walk, const WalkedFrame& frame,
                                      ChunkBuffers& buffers) {
  const FrameShape shape = frame_shape(frame.header);
  const std::int64_t units = read_units(shape);
  const std::uint16_t saturation = saturation_value(frame.encoding);
  ValueTally tally;
  for (std::int64_t done = 0; done < units;) {
    std::span<std::uint16_t> values;
    switch (frame.encoding) {
      case Encoding::BITS16: {
        const std::int64_t step = std::min(CHUNK_VALUES, units - done);
        values = read_chunk(walk, frame, done, step, buffers.values);
        done += step;
        break;
      }
      case Encoding::BITS12: {
        const std::int64_t step = std::min(CHUNK_PACKED_BYTES, units - done);
        const std::span<const std::uint8_t> packed =
            read_chunk(walk, frame, done, step, buffers.packed);
        values = std::span(buffers.values).first(unpacked_count(packed.size()));
        unpack_12bit(packed, values);
        done += step;
        break;
      }
    }
    if (values.empty()) {
      return std::nullopt;
    }
    to_native_numbers(values);
    tally_values(tally, values, saturation);
  }
  return tally;
}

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
    if (mean_is_far(means[i], spread, far_mads)) {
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
  if (means.empty()) {
    return {};
  }
  MeanSpread spread;
  const auto [low, high] = std::minmax_element(means.begin(), means.end());
  spread.low = *low;
  spread.high = *high;
  spread.median = median_of({means.begin(), means.end()});
  std::vector<double> distances(means.size());
  std::transform(means.begin(), means.end(), distances.begin(),
                 [&spread](double mean) { return std::abs(mean - spread.median); });
  spread.mad = median_of(std::move(distances));
  return spread;
}

bool mean_is_far(double mean, const MeanSpread& spread, double far_mads) {
  return std::abs(mean - spread.median) > far_mads * std::max(spread.mad, MAD_FLOOR);
}

std::vector<OddReason> own_odd_reasons(const FrameStats& stats, const OddThresholds& thresholds) {
  std::vector<OddReason> reasons;
  if (stats.pixels > 0 && stats.zeros == stats.pixels) {
    reasons.push_back(OddReason::ALL_ZERO);
  }
  if (static_cast<double>(stats.saturated) * 100.0 >
      thresholds.saturated_percent * static_cast<double>(stats.pixels)) {
    reasons.push_back(OddReason::SATURATED);
  }
  return reasons;
}

SequenceStats walk_frame_stats(FrameWalk& walk, const OddThresholds& thresholds,
                               const std::function<void(const FrameStats&)>& each_frame) {
  SequenceStats result;
  std::vector<double>& means = result.means;
  ChunkBuffers buffers;
  const bool buffered = make_chunk_buffers(buffers);
  while (const std::optional<WalkedFrame> frame = walk_next(walk)) {
    if (frame->status != FrameStatus::WHOLE) {
      result.damage = frame;
      break;
    }
    const std::optional<ValueTally> tally =
        buffered ? tally_frame(walk, *frame, buffers) : std::nullopt;
    if (!tally) {
      result.unreadable = frame->number;
      break;
    }
    const FrameStats stats = stats_of(frame->number, *tally);
    for (const OddReason reason : own_odd_reasons(stats, thresholds)) {
      result.odd.push_back({stats.number, reason});
    }
    means.push_back(stats.mean);
    each_frame(stats);
  }
  result.frames = means.size();
  result.spread = mean_spread(means);
  add_far_frames(result.odd, means, result.spread, thresholds.far_mads);
  return result;
}
