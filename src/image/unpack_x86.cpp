#include "image/unpack_x86.hpp"

#ifdef QUORVEL_X86_KERNELS

#include <immintrin.h>

#include <array>

// Both kernels gather, for every pair of pixels in the triplet b0 b1 b2, the bytes b1 b0 into the
// even 16-bit lane and b2 b1 into the odd one. The even lane then holds p << 4 plus q's high
// nibble, which a shift by four drops; the odd lane holds p's low nibble above q, which a mask of
// 0x0FFF drops. Each kernel builds these constants once per call, outside its loop.

namespace {

// Byte picks of one 16-byte register: 12 packed bytes into eight 16-bit lanes.
constexpr std::array<std::uint8_t, 16> PAIR_PICKS{1, 0, 2, 1, 4,  3, 5,  4,
                                                  7, 6, 8, 7, 10, 9, 11, 10};

constexpr int SSSE3_BLOCK_IN = 12;
constexpr int SSSE3_BLOCK_OUT = 8;
// A block reads a whole 16-byte register, four bytes more than it widens.
constexpr int SSSE3_LOAD = 16;

constexpr int AVX2_BLOCK_IN = 24;
constexpr int AVX2_BLOCK_OUT = 16;
// A block reads a whole 32-byte register, eight bytes more than it widens.
constexpr int AVX2_LOAD = 32;

}  // namespace

__attribute__((target("ssse3"))) std::size_t unpack_12bit_ssse3_blocks(const std::uint8_t* packed,
                                                                       std::size_t packed_size,
                                                                       std::uint16_t* values) {
  const __m128i pick = _mm_loadu_si128(reinterpret_cast<const __m128i*>(PAIR_PICKS.data()));
  const __m128i even_lanes = _mm_set1_epi32(0x0000FFFF);
  const __m128i odd_low12 = _mm_set1_epi32(0x0FFF0000);
  std::size_t done = 0;
  for (; packed_size - done >= SSSE3_LOAD; done += SSSE3_BLOCK_IN, values += SSSE3_BLOCK_OUT) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + done));
    const __m128i pairs = _mm_shuffle_epi8(bytes, pick);
    const __m128i first = _mm_and_si128(_mm_srli_epi16(pairs, 4), even_lanes);
    const __m128i second = _mm_and_si128(pairs, odd_low12);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values), _mm_or_si128(first, second));
  }
  return done;
}

__attribute__((target("avx2"))) std::size_t unpack_12bit_avx2_blocks(const std::uint8_t* packed,
                                                                     std::size_t packed_size,
                                                                     std::uint16_t* values) {
  // Dwords 0-3 (bytes 0-15) to the low lane, dwords 3-6 (bytes 12-27) to the high lane: each lane
  // then holds one 12-byte block at its start, as the byte shuffle works within lanes.
  const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
  const __m256i pick = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(PAIR_PICKS.data())));
  const __m256i even_lanes = _mm256_set1_epi32(0x0000FFFF);
  const __m256i odd_low12 = _mm256_set1_epi32(0x0FFF0000);
  std::size_t done = 0;
  for (; packed_size - done >= AVX2_LOAD; done += AVX2_BLOCK_IN, values += AVX2_BLOCK_OUT) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed + done));
    const __m256i pairs = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, spread), pick);
    const __m256i first = _mm256_and_si256(_mm256_srli_epi16(pairs, 4), even_lanes);
    const __m256i second = _mm256_and_si256(pairs, odd_low12);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), _mm256_or_si256(first, second));
  }
  return done;
}

bool cpu_has_ssse3() {
  return __builtin_cpu_supports("ssse3");
}

bool cpu_has_avx2() {
  return __builtin_cpu_supports("avx2");
}

#endif
