// Vector kernels for 12-bit unpacking on x86 CPUs that have SSSE3 or AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#define QUORVEL_X86_KERNELS 1

// Widen the leading whole triplets of packed (packed_size bytes) into values, as many as the
// kernel's blocks cover without reading past packed_size; return the number of bytes consumed,
// always a multiple of 3. The caller finishes the rest with the portable code.
[[nodiscard]] std::size_t unpack_12bit_ssse3_blocks(const std::uint8_t* packed,
                                                    std::size_t packed_size, std::uint16_t* values);
[[nodiscard]] std::size_t unpack_12bit_avx2_blocks(const std::uint8_t* packed,
                                                   std::size_t packed_size, std::uint16_t* values);

[[nodiscard]] bool cpu_has_ssse3();
[[nodiscard]] bool cpu_has_avx2();
#endif
