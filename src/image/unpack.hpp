// Turning a frame's pixel data into the 16-bit values of its image.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "his/his_header.hpp"

// Values are held in file byte order (little-endian), so 16-bit input goes to the image as read.
[[nodiscard]] constexpr std::uint16_t to_file_order(std::uint16_t value) {
  if constexpr (std::endian::native == std::endian::big) {
    return static_cast<std::uint16_t>((value >> 8U) | (value << 8U));
  }
  return value;
}

// The number a 16-bit value held in file byte order stands for; swapping bytes undoes itself.
[[nodiscard]] constexpr std::uint16_t from_file_order(std::uint16_t value) {
  return to_file_order(value);
}

// Values in `packed_bytes` bytes of 12-bit data: two per whole triplet, and one for a trailing
// one or two bytes.
[[nodiscard]] constexpr std::size_t unpacked_count(std::size_t packed_bytes) {
  return packed_bytes / 3 * 2 + (packed_bytes % 3 != 0 ? 1 : 0);
}

// Widens 12-bit packed pixels into values (file byte order); values must hold
// unpacked_count(packed.size()) entries and nothing past them is touched.
void unpack_12bit(std::span<const std::uint8_t> packed, std::span<std::uint16_t> values);

// Widens packed 12-bit data a piece at a time into chunk and hands each piece to `take`, so that
// the values of a large frame pass through the cache once: the first piece has first_values
// values, the later ones fill chunk, and the last has what is left. Both counts are even, so that
// each piece starts at a whole triplet. Stops at the first piece `take` refuses (false).
template <class Take>
[[nodiscard]] bool widen_in_pieces(std::span<const std::uint8_t> packed,
                                   std::span<std::uint16_t> chunk, std::size_t first_values,
                                   Take&& take) {
  const std::size_t total = unpacked_count(packed.size());
  std::size_t piece = first_values;
  for (std::size_t done = 0; done < total; done += piece, piece = chunk.size()) {
    const std::size_t first_byte = done / 2 * 3;
    const std::span<const std::uint8_t> bytes = total - done <= piece
                                                    ? packed.subspan(first_byte)
                                                    : packed.subspan(first_byte, piece / 2 * 3);
    const std::span<std::uint16_t> values = chunk.first(unpacked_count(bytes.size()));
    unpack_12bit(bytes, values);
    if (!take(values)) {
      return false;
    }
  }
  return true;
}

// Returns the frame's 16-bit values: for 16-bit frames data16 itself, which already holds them bit
// for bit; for 12-bit frames data12 widened into values, which must hold
// unpacked_count(data12.size()) entries.
[[nodiscard]] std::span<const std::uint16_t> unpack_frame(Encoding encoding,
                                                          std::span<const std::uint16_t> data16,
                                                          std::span<const std::uint8_t> data12,
                                                          std::span<std::uint16_t> values);
