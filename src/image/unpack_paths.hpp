// The interchangeable ways of widening 12-bit data, for the dispatcher and for tests that hold
// every way against the portable one.
#pragma once

#include <cstdint>
#include <span>

enum class UnpackPath { SCALAR, SSSE3, AVX2 };

// True when this build and the CPU it runs on can take path. SCALAR always can.
[[nodiscard]] bool unpack_path_available(UnpackPath path);

// The fastest path available here.
[[nodiscard]] UnpackPath fastest_unpack_path();

// Widens 12-bit packed pixels as unpack_12bit does, by the given path, which must be available.
void unpack_12bit_by(UnpackPath path, std::span<const std::uint8_t> packed,
                     std::span<std::uint16_t> values);
