// A fast zlib stream for the PNG writer.
//
// stb_image_write's own compressor searches for matches at every byte: on a noisy 2048 x 2048
// frame it takes 0.5 to 0.9 s and saves almost nothing. Pictures of frames gain most from the
// PNG row filters followed by Huffman coding, and from runs of one value (flat areas filter to
// zeros); so each block is coded with Huffman codes of its own over its bytes and runs of a
// repeated byte, or stored as it is when that is not smaller.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// data as a zlib stream: a two-byte header, deflate blocks of up to 65535 input bytes each, and
// the Adler-32 checksum of data.
[[nodiscard]] std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data);
