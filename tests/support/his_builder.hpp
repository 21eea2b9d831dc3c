// Builds HIS frames and expected images in memory, for tests and the sample generator.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

struct FrameSpec {
  std::int16_t type = 6;
  std::int16_t width = 4;
  std::int16_t height = 2;
  std::uint16_t x_offset = 0;
  std::uint16_t y_offset = 0;
  std::uint32_t image_count = 0;
  std::string comment;
  // The comment_length written to the header when it is not comment.size().
  std::optional<std::int16_t> declared_comment_length;
  // Pixel values, packed by type: 12-bit pairs into three bytes, 16-bit as little-endian words.
  std::vector<std::uint16_t> pixels;
  // Raw header bytes set last, over everything above (e.g. {0, 'M'} for a wrong magic).
  std::vector<std::pair<std::size_t, std::uint8_t>> header_patches;
};

// Header, comment and pixel data of one frame.
[[nodiscard]] Bytes encode_frame(const FrameSpec& spec);

// 12-bit packing: pairs into three bytes; an odd last pixel keeps only its first byte.
[[nodiscard]] Bytes pack_12bit(std::span<const std::uint16_t> pixels);

// Values below `limit` that differ from pixel to pixel and from seed to seed.
[[nodiscard]] std::vector<std::uint16_t> pattern_pixels(std::size_t count, std::uint32_t seed,
                                                        std::uint32_t limit);

// The image the tool writes for a frame: its header and the pixels as 16-bit values.
[[nodiscard]] Bytes expected_image(const FrameSpec& frame);

// Frame k (from 0) of a sequence of one shape and encoding with distinct pixels; the first frame
// carries image_count = frames.
// A frame of this shape and encoding with no pixels, comment or patches yet.
[[nodiscard]] FrameSpec blank_frame(std::int16_t type, std::int16_t width, std::int16_t height,
                                    std::uint32_t image_count);

[[nodiscard]] FrameSpec sequence_frame(std::size_t k, std::size_t frames, std::int16_t type,
                                       std::int16_t width, std::int16_t height);

// Frame k (from 0) of a sequence meant to be checked by eye: a gradient from 0 at the left edge to
// the largest value at the right edge, and a square mark (a quarter of the shorter side) in the
// middle rows that moves from the left edge in the first frame to the right edge in the last, of
// the largest value on the left half and 0 on the right half so that it stands out. A wrong width,
// byte order or frame size on import shows as a broken gradient or a misplaced mark.
[[nodiscard]] FrameSpec sample_frame(std::size_t k, std::size_t frames, std::int16_t type,
                                     std::int16_t width, std::int16_t height);

// All frames of such a sequence.
[[nodiscard]] std::vector<FrameSpec> frame_sequence(std::size_t frames, std::int16_t type,
                                                    std::int16_t width, std::int16_t height);

[[nodiscard]] Bytes encode_file(std::span<const FrameSpec> frames);

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
[[nodiscard]] Bytes read_bytes(const std::filesystem::path& path);
