// Writes a HIS file of generated frames:
//   make_sample FILE {12|16} PARTNUM LOOPNUM [WIDTH HEIGHT] [--odd-frames]
// Frames show a gradient and a mark that moves with the frame number (see sample_frame), so that a
// preview or raw-import settings can be checked by eye; they get comments of different lengths and
// offsets with high bits set, and are written one at a time, so large files need little memory.
// With --odd-frames (at least 3 frames) two frames are replaced for quorvel-info --stats and --plot
// to find: frame number frames / 3 (counting from 0) is all 0, a dark frame taken with the beam
// off, and frame number 2 * frames / 3 is all at the largest value, a saturated one. Without the
// flag the output is the same as it always was.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "his_builder.hpp"

namespace {

// A whole decimal number, or -1 when text is not one.
long long parse_number(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return end == text || *end != '\0' ? -1 : value;
}

}  // namespace

int main(int argc, char** argv) {
  const bool odd_frames = argc > 1 && std::string(argv[argc - 1]) == "--odd-frames";
  if (odd_frames) {
    --argc;
  }
  if (argc != 5 && argc != 7) {
    std::fputs("usage: make_sample FILE {12|16} PARTNUM LOOPNUM [WIDTH HEIGHT] [--odd-frames]\n",
               stderr);
    return 2;
  }
  const std::string bits = argv[2];
  const long long partnum = parse_number(argv[3]);
  const long long loopnum = parse_number(argv[4]);
  const long long frames =
      partnum > 0 && loopnum > 0 && partnum <= 0xFFFFFFFFLL / loopnum ? partnum * loopnum : -1;
  const long long width = argc == 7 ? parse_number(argv[5]) : 8;
  const long long height = argc == 7 ? parse_number(argv[6]) : 6;
  if ((bits != "12" && bits != "16") || frames <= 0 || width <= 0 || height <= 0 || width > 32767 ||
      height > 32767) {
    std::fputs("make_sample: bits must be 12 or 16, counts and sizes positive\n", stderr);
    return 2;
  }
  if (odd_frames && frames < 3) {
    std::fputs("make_sample: --odd-frames needs at least 3 frames\n", stderr);
    return 2;
  }
  const long long dark_frame = odd_frames ? frames / 3 : -1;
  const long long saturated_frame = odd_frames ? 2 * frames / 3 : -1;
  const std::uint16_t largest = bits == "12" ? 4095 : 65535;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  for (long long k = 0; k < frames && out; ++k) {
    FrameSpec frame = sample_frame(static_cast<std::size_t>(k), static_cast<std::size_t>(frames),
                                   bits == "12" ? 6 : 2, static_cast<std::int16_t>(width),
                                   static_cast<std::int16_t>(height));
    if (k == dark_frame) {
      std::fill(frame.pixels.begin(), frame.pixels.end(), std::uint16_t{0});
    } else if (k == saturated_frame) {
      std::fill(frame.pixels.begin(), frame.pixels.end(), largest);
    }
    frame.comment = "frame " + std::to_string(k + 1) + " of a generated sample";
    frame.x_offset = static_cast<std::uint16_t>(0x8000U + static_cast<unsigned>(k % 0x8000));
    frame.y_offset = 0xFFF0U;
    const Bytes bytes = encode_frame(frame);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  if (!out.flush()) {
    std::fprintf(stderr, "make_sample: can not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
