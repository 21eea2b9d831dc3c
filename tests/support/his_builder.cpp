/*
 * Turns frame descriptions into the bytes of a HIS file and into the image expected back from
 * them. A FrameSpec comes from the blank, sequence or sample makers or is filled in by hand;
 * encode_frame lays out header, comment and packed pixels, and encode_file joins such frames.
 * expected_image shares the header and word writers with encode_frame, so both sides agree on
 * layout. Nothing here checks a frame for consistency, which lets callers build malformed input on
 * purpose.
 */
#include "his_builder.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

// Low byte first whatever the host's byte order: 0x1234 becomes 0x34, 0x12.
void put_le16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>(value >> 8U));
}

// The order of the list fixes the offsets: comment length at 2, width at 4, height at 6, type at
// 12. The count goes in as two words, low one first, which makes a little-endian 32-bit value at
// 14.
Bytes header_bytes(std::uint16_t comment_length, std::int16_t width, std::int16_t height,
                   std::uint16_t x_offset, std::uint16_t y_offset, std::int16_t type,
                   std::uint32_t image_count) {
  Bytes out{'I', 'M'};
  for (const std::uint16_t field :
       {comment_length, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
        x_offset, y_offset, static_cast<std::uint16_t>(type),
        static_cast<std::uint16_t>(image_count & 0xFFFFU),
        static_cast<std::uint16_t>(image_count >> 16U)}) {
    put_le16(out, field);
  }
  // Magic and fields fill 18 bytes; the rest of the header is zero.
  out.resize(64, 0);
  return out;
}

}  // namespace

// The pair 0xABC, 0xDEF becomes AB CD EF. Values must stay below 4096: higher bits of the second
// would spill into the first one's low nibble.
Bytes pack_12bit(std::span<const std::uint16_t> pixels) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
    const unsigned p = pixels[i];
    const unsigned q = pixels[i + 1];
    out.push_back(static_cast<std::uint8_t>(p >> 4U));
    out.push_back(static_cast<std::uint8_t>((p & 0x0FU) << 4U | (q >> 8U)));
    out.push_back(static_cast<std::uint8_t>(q & 0xFFU));
  }
  // Three pixels thus take 3 + 1 = 4 bytes, the same as 3 * pixels / 2 rounded down.
  if (pixels.size() % 2 != 0) {
    out.push_back(static_cast<std::uint8_t>(pixels.back() >> 4U));
  }
  return out;
}

Bytes encode_frame(const FrameSpec& spec) {
  // A size above 32767 survives the signed step: 40000 turns into -25536 and back into 40000.
  const auto comment_length = static_cast<std::uint16_t>(
      spec.declared_comment_length.value_or(static_cast<std::int16_t>(spec.comment.size())));
  Bytes out = header_bytes(comment_length, spec.width, spec.height, spec.x_offset, spec.y_offset,
                           spec.type, spec.image_count);
  // Patched while only the 64 header bytes exist, so at() throws for an offset beyond them.
  for (const auto& [offset, value] : spec.header_patches) {
    out.at(offset) = value;
  }
  out.insert(out.end(), spec.comment.begin(), spec.comment.end());
  if (spec.type == 6) {
    const Bytes packed = pack_12bit(spec.pixels);
    out.insert(out.end(), packed.begin(), packed.end());
  } else {
    // Every type but 6 lands here, unknown ones included.
    for (const std::uint16_t value : spec.pixels) {
      put_le16(out, value);
    }
  }
  return out;
}

// A linear congruential generator modulo 2^32, so the same seed repeats the same pixels. The low 8
// bits are dropped because they cycle quickly. limit must be from 1 to 65536.
std::vector<std::uint16_t> pattern_pixels(std::size_t count, std::uint32_t seed,
                                          std::uint32_t limit) {
  std::vector<std::uint16_t> out(count);
  std::uint32_t state = seed * 2654435761U + 12345U;
  for (std::uint16_t& value : out) {
    state = state * 1664525U + 1013904223U;
    value = static_cast<std::uint16_t>((state >> 8U) % limit);
  }
  return out;
}

Bytes expected_image(const FrameSpec& frame) {
  Bytes out = header_bytes(0, frame.width, frame.height, frame.x_offset, frame.y_offset, 2, 0);
  std::vector<std::uint16_t> values = frame.pixels;
  // pack_12bit loses the low nibble of an odd last pixel, so 0xABC can only come back as 0xAB0.
  if (frame.type == 6 && values.size() % 2 != 0) {
    values.back() = static_cast<std::uint16_t>(values.back() & 0xFF0U);
  }
  for (const std::uint16_t value : values) {
    put_le16(out, value);
  }
  return out;
}

FrameSpec blank_frame(std::int16_t type, std::int16_t width, std::int16_t height,
                      std::uint32_t image_count) {
  FrameSpec frame;
  frame.type = type;
  frame.width = width;
  frame.height = height;
  frame.image_count = image_count;
  return frame;
}

FrameSpec sequence_frame(std::size_t k, std::size_t frames, std::int16_t type, std::int16_t width,
                         std::int16_t height) {
  FrameSpec frame =
      blank_frame(type, width, height, k == 0 ? static_cast<std::uint32_t>(frames) : 0);
  // The seed k + 1 gives each frame its own pattern, and the limit keeps type 6 values within 12
  // bits.
  frame.pixels = pattern_pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                static_cast<std::uint32_t>(k + 1), type == 6 ? 4096U : 65536U);
  return frame;
}

FrameSpec sample_frame(std::size_t k, std::size_t frames, std::int16_t type, std::int16_t width,
                       std::int16_t height) {
  FrameSpec frame =
      blank_frame(type, width, height, k == 0 ? static_cast<std::uint32_t>(frames) : 0);
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  const std::size_t largest = type == 6 ? 4095 : 65535;
  // At least one pixel, so that tiny frames still get a mark.
  const std::size_t side = std::max<std::size_t>(1, std::min(w, h) / 4);
  // With w = h = 8 and 4 frames, side is 2 and the mark starts at 0, 2, 4, 6; its centre passes
  // the middle from the third frame on, where it turns to 0. A single frame divides by 1.
  const std::size_t mark_x = k * (w - side) / std::max<std::size_t>(1, frames - 1);
  const std::size_t mark_y = (h - side) / 2;
  const std::size_t mark_value = mark_x + side / 2 < w / 2 ? largest : 0;
  frame.pixels.resize(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const bool in_mark = x >= mark_x && x < mark_x + side && y >= mark_y && y < mark_y + side;
      frame.pixels[y * w + x] = static_cast<std::uint16_t>(
          in_mark ? mark_value : largest * x / std::max<std::size_t>(1, w - 1));
    }
  }
  return frame;
}

std::vector<FrameSpec> frame_sequence(std::size_t frames, std::int16_t type, std::int16_t width,
                                      std::int16_t height) {
  std::vector<FrameSpec> out;
  out.reserve(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    out.push_back(sequence_frame(k, frames, type, width, height));
  }
  return out;
}

// Frames follow one another without padding, so one with too few pixels shifts where the next
// begins.
Bytes encode_file(std::span<const FrameSpec> frames) {
  Bytes out;
  for (const FrameSpec& frame : frames) {
    const Bytes encoded = encode_frame(frame);
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  return out;
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
