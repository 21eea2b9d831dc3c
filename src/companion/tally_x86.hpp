// The tally of values with AVX2, on x86 CPUs that have it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "companion/frame_stats.hpp"
#include "image/unpack_x86.hpp"

#ifdef QUORVEL_X86_KERNELS
// Adds the leading values to tally, a whole number of 16-value steps of them; returns how many it
// took. The caller tallies the rest with the portable code.
[[nodiscard]] std::size_t tally_avx2_steps(const std::uint16_t* values, std::size_t count,
                                           std::uint16_t saturation, ValueTally& tally);
#endif
