#include "companion/tally_x86.hpp"

#ifdef QUORVEL_X86_KERNELS

#include <immintrin.h>

#include <algorithm>
#include <array>

// Sums and squares go through y = x - 32768, a signed 16-bit number, so that one multiply-add
// gives two squares (y_a^2 + y_b^2 <= 2^31, exact as an unsigned 32-bit lane) or two sums. Back
// in x: the sum of x is that of y plus 32768 n, and the sum of x^2 is the sum of y^2 plus
// 65536 (sum of x) less 2^30 n, exact in 64 bits.

namespace {

constexpr std::size_t LANES = 16;
// Steps per block: a 16-bit count lane reaches at most this, and a 32-bit lane of the sum of y
// at most 2 x 32768 x this, before the block is added to the totals.
constexpr std::size_t BLOCK_STEPS = 2048;
constexpr std::uint64_t OFFSET = 32768;
// Steps per block of 12-bit values: two squares of at most 4095^2 a step, 128 steps, are less
// than 2^32 in an unsigned 32-bit lane.
constexpr std::size_t BLOCK_STEPS_12BIT = 128;

template <typename T, std::size_t N>
__attribute__((target("avx2"))) std::array<T, N> lanes_of(__m256i vector) {
  std::array<T, N> lanes{};
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data()), vector);
  return lanes;
}

template <typename T, std::size_t N>
std::int64_t lane_sum(const std::array<T, N>& lanes) {
  std::int64_t sum = 0;
  for (const T lane : lanes) {
    sum += lane;
  }
  return sum;
}

// What both tallies count the same way: the lowest and highest values in each lane over the whole
// run, and zeros and saturated values in 16-bit lanes over a block of steps.
struct StepCounts {
  __m256i low;
  __m256i high;
  __m256i zeros;
  __m256i saturated;
};

__attribute__((target("avx2"))) StepCounts start_counts() {
  return {_mm256_set1_epi16(-1), _mm256_setzero_si256(), _mm256_setzero_si256(),
          _mm256_setzero_si256()};
}

__attribute__((target("avx2"), always_inline)) inline void count_step(StepCounts& counts, __m256i x,
                                                                      __m256i saturated_value) {
  counts.low = _mm256_min_epu16(counts.low, x);
  counts.high = _mm256_max_epu16(counts.high, x);
  counts.zeros = _mm256_sub_epi16(counts.zeros, _mm256_cmpeq_epi16(x, _mm256_setzero_si256()));
  counts.saturated = _mm256_sub_epi16(counts.saturated, _mm256_cmpeq_epi16(x, saturated_value));
}

// A block's zeros and saturated values join the tally's, and their lanes start again.
__attribute__((target("avx2"))) void add_block_counts(ValueTally& tally, StepCounts& counts) {
  const __m256i ones = _mm256_set1_epi16(1);
  tally.zeros += static_cast<std::uint64_t>(
      lane_sum(lanes_of<std::int32_t, 8>(_mm256_madd_epi16(counts.zeros, ones))));
  tally.saturated += static_cast<std::uint64_t>(
      lane_sum(lanes_of<std::int32_t, 8>(_mm256_madd_epi16(counts.saturated, ones))));
  counts.zeros = _mm256_setzero_si256();
  counts.saturated = _mm256_setzero_si256();
}

// The lowest and highest values of the lanes join the tally's.
__attribute__((target("avx2"))) void add_extremes(ValueTally& tally, const StepCounts& counts) {
  const std::array<std::uint16_t, LANES> lows = lanes_of<std::uint16_t, LANES>(counts.low);
  const std::array<std::uint16_t, LANES> highs = lanes_of<std::uint16_t, LANES>(counts.high);
  tally.min = std::min(tally.min, *std::min_element(lows.begin(), lows.end()));
  tally.max = std::max(tally.max, *std::max_element(highs.begin(), highs.end()));
}

// Eight 32-bit lanes added into four 64-bit ones.
__attribute__((target("avx2"))) __m256i add_widened(__m256i totals, __m256i lanes) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_add_epi64(totals, _mm256_add_epi64(_mm256_unpacklo_epi32(lanes, zero),
                                                   _mm256_unpackhi_epi32(lanes, zero)));
}

// The tally of 12-bit values, as every 12-bit frame's are: a value of at most 4095 squares to less
// than 2^24, so one multiply-add of x by itself sums two squares in a 32-bit lane that holds 128
// steps of them, without the offset that 16-bit values need, which saves a quarter of the work of a
// step. Returns false, having changed nothing, when a value is larger than 4095.
__attribute__((target("avx2"))) bool tally_12bit_steps(const std::uint16_t* values,
                                                       std::size_t count, std::uint16_t saturation,
                                                       ValueTally& tally) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i saturated_value = _mm256_set1_epi16(static_cast<std::int16_t>(saturation));
  ValueTally block_tally;
  StepCounts counts = start_counts();
  __m256i sum_total = zero;
  __m256i squares_total = zero;
  const std::size_t steps = count / LANES;
  for (std::size_t block = 0; block < steps; block += BLOCK_STEPS_12BIT) {
    __m256i sums = zero;
    __m256i squares = zero;
    const std::size_t end = std::min(steps, block + BLOCK_STEPS_12BIT);
    for (std::size_t step = block; step < end; ++step) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + step * LANES));
      count_step(counts, x, saturated_value);
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(x, ones));
      squares = _mm256_add_epi32(squares, _mm256_madd_epi16(x, x));
    }
    add_block_counts(block_tally, counts);
    sum_total = add_widened(sum_total, sums);
    squares_total = add_widened(squares_total, squares);
  }
  const __m256i beyond_12bit =
      _mm256_subs_epu16(counts.high, _mm256_set1_epi16(static_cast<std::int16_t>(LARGEST_12BIT)));
  if (_mm256_testz_si256(beyond_12bit, beyond_12bit) == 0) {
    return false;
  }
  tally.count += steps * LANES;
  tally.sum += static_cast<std::uint64_t>(lane_sum(lanes_of<std::int64_t, 4>(sum_total)));
  tally.sum_squares +=
      static_cast<std::uint64_t>(lane_sum(lanes_of<std::int64_t, 4>(squares_total)));
  tally.zeros += block_tally.zeros;
  tally.saturated += block_tally.saturated;
  add_extremes(tally, counts);
  return true;
}

// Values of any size: sums and squares through the offset above.
__attribute__((target("avx2"))) std::size_t tally_any_steps(const std::uint16_t* values,
                                                            std::size_t count,
                                                            std::uint16_t saturation,
                                                            ValueTally& tally) {
  const __m256i flip = _mm256_set1_epi16(INT16_MIN);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i saturated_value = _mm256_set1_epi16(static_cast<std::int16_t>(saturation));
  StepCounts counts = start_counts();
  __m256i squares_even = zero;
  __m256i squares_odd = zero;
  std::int64_t sum_y = 0;
  const std::size_t steps = count / LANES;
  for (std::size_t block = 0; block < steps; block += BLOCK_STEPS) {
    __m256i sums = zero;
    const std::size_t end = std::min(steps, block + BLOCK_STEPS);
    for (std::size_t step = block; step < end; ++step) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + step * LANES));
      count_step(counts, x, saturated_value);
      const __m256i y = _mm256_xor_si256(x, flip);
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(y, ones));
      const __m256i squares = _mm256_madd_epi16(y, y);
      squares_even = _mm256_add_epi64(squares_even, _mm256_unpacklo_epi32(squares, zero));
      squares_odd = _mm256_add_epi64(squares_odd, _mm256_unpackhi_epi32(squares, zero));
    }
    add_block_counts(tally, counts);
    sum_y += lane_sum(lanes_of<std::int32_t, 8>(sums));
  }
  const std::size_t done = steps * LANES;
  const std::uint64_t n = done;
  if (n == 0) {
    return 0;
  }
  const std::uint64_t sum = static_cast<std::uint64_t>(sum_y) + OFFSET * n;
  const std::uint64_t squares_y = static_cast<std::uint64_t>(
      lane_sum(lanes_of<std::int64_t, 4>(_mm256_add_epi64(squares_even, squares_odd))));
  tally.count += n;
  tally.sum += sum;
  tally.sum_squares += squares_y + (sum << 16U) - (n << 30U);
  add_extremes(tally, counts);
  return done;
}

}  // namespace

std::size_t tally_avx2_steps(const std::uint16_t* values, std::size_t count,
                             std::uint16_t saturation, ValueTally& tally) {
  if (saturation <= LARGEST_12BIT && tally_12bit_steps(values, count, saturation, tally)) {
    return count / LANES * LANES;
  }
  return tally_any_steps(values, count, saturation, tally);
}

#endif
