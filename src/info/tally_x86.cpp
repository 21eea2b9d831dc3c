#include "info/tally_x86.hpp"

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

}  // namespace

__attribute__((target("avx2"))) std::size_t tally_avx2_steps(const std::uint16_t* values,
                                                             std::size_t count,
                                                             std::uint16_t saturation,
                                                             ValueTally& tally) {
  const __m256i flip = _mm256_set1_epi16(INT16_MIN);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i saturated_value = _mm256_set1_epi16(static_cast<std::int16_t>(saturation));
  __m256i low = _mm256_set1_epi16(-1);
  __m256i high = zero;
  __m256i squares_even = zero;
  __m256i squares_odd = zero;
  std::int64_t sum_y = 0;
  const std::size_t steps = count / LANES;
  for (std::size_t block = 0; block < steps; block += BLOCK_STEPS) {
    __m256i zeros = zero;
    __m256i saturated = zero;
    __m256i sums = zero;
    const std::size_t end = std::min(steps, block + BLOCK_STEPS);
    for (std::size_t step = block; step < end; ++step) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + step * LANES));
      low = _mm256_min_epu16(low, x);
      high = _mm256_max_epu16(high, x);
      zeros = _mm256_sub_epi16(zeros, _mm256_cmpeq_epi16(x, zero));
      saturated = _mm256_sub_epi16(saturated, _mm256_cmpeq_epi16(x, saturated_value));
      const __m256i y = _mm256_xor_si256(x, flip);
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(y, ones));
      const __m256i squares = _mm256_madd_epi16(y, y);
      squares_even = _mm256_add_epi64(squares_even, _mm256_unpacklo_epi32(squares, zero));
      squares_odd = _mm256_add_epi64(squares_odd, _mm256_unpackhi_epi32(squares, zero));
    }
    tally.zeros += static_cast<std::uint64_t>(
        lane_sum(lanes_of<std::int32_t, 8>(_mm256_madd_epi16(zeros, ones))));
    tally.saturated += static_cast<std::uint64_t>(
        lane_sum(lanes_of<std::int32_t, 8>(_mm256_madd_epi16(saturated, ones))));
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
  const std::array<std::uint16_t, LANES> lows = lanes_of<std::uint16_t, LANES>(low);
  const std::array<std::uint16_t, LANES> highs = lanes_of<std::uint16_t, LANES>(high);
  tally.min = std::min(tally.min, *std::min_element(lows.begin(), lows.end()));
  tally.max = std::max(tally.max, *std::max_element(highs.begin(), highs.end()));
  return done;
}

#endif
