/*
 * Widens packed 12-bit pixels into 16-bit values in file byte order, by a portable loop or by an
 * x86 vector kernel picked at run time. A frame enters through unpack_frame, which passes 16-bit
 * data through and sends 12-bit data to unpack_12bit; that asks for the fastest path on each call
 * and dispatches to it. A kernel stops short of the end of the data, so the scalar loop finishes
 * after it. No state is kept between calls.
 */
#include "image/unpack.hpp"

#include <cassert>

#include "his/his_header.hpp"
#include "image/unpack_paths.hpp"
#include "image/unpack_x86.hpp"

namespace {

// Two 12-bit pixels p and q share three bytes:
//
//   byte 0          byte 1          byte 2
//   p11 ... p4      p3..p0 q11..q8  q7 ... q0
//
// p = b0 << 4 | b1 >> 4 and q = (b1 & 0x0F) << 8 | b2. An odd pixel count leaves the last pixel
// only its first byte; its missing low nibble is taken as 0.
void unpack_12bit_scalar(std::span<const std::uint8_t> packed, std::span<std::uint16_t> values) {
  const std::size_t triplets = packed.size() / 3;
  for (std::size_t t = 0; t < triplets; ++t) {
    const std::uint32_t b0 = packed[3 * t];
    const std::uint32_t b1 = packed[3 * t + 1];
    const std::uint32_t b2 = packed[3 * t + 2];
    // Bytes 0x12 0x34 0x56 give p = 0x123 here and q = 0x456 below.
    values[2 * t] = to_file_order(static_cast<std::uint16_t>(b0 << 4U | b1 >> 4U));
    values[2 * t + 1] = to_file_order(static_cast<std::uint16_t>((b1 & 0x0FU) << 8U | b2));
  }
  // With two bytes left, the second gives p its low nibble from its high half; its other half is
  // ignored, as no third byte completes q.
  const std::size_t rest = packed.size() - 3 * triplets;
  if (rest != 0) {
    const std::uint32_t b0 = packed[3 * triplets];
    const std::uint32_t b1 = rest == 2 ? packed[3 * triplets + 1] : 0U;
    values[2 * triplets] = to_file_order(static_cast<std::uint16_t>(b0 << 4U | b1 >> 4U));
  }
}

#ifdef QUORVEL_X86_KERNELS
using BlockKernel = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint16_t*);

// The kernel takes the whole blocks; the scalar code the last few bytes, whose loads would
// otherwise reach past the data.
void unpack_12bit_blocks_then_scalar(BlockKernel kernel, std::span<const std::uint8_t> packed,
                                     std::span<std::uint16_t> values) {
  // The kernel returns a multiple of 3, so both spans resume at a whole triplet. For 40 bytes the
  // SSSE3 kernel takes 36 and fills 24 values; the scalar code turns the last 4 bytes into 3 more.
  // Under 16 bytes it takes none.
  const std::size_t done = kernel(packed.data(), packed.size(), values.data());
  unpack_12bit_scalar(packed.subspan(done), values.subspan(done / 3 * 2));
}
#endif

}  // namespace

bool unpack_path_available(UnpackPath path) {
  switch (path) {
    case UnpackPath::SCALAR:
      return true;
#ifdef QUORVEL_X86_KERNELS
    case UnpackPath::SSSE3:
      return cpu_has_ssse3();
    case UnpackPath::AVX2:
      return cpu_has_avx2();
#else
    case UnpackPath::SSSE3:
    case UnpackPath::AVX2:
      return false;
#endif
  }
  return false;
}

UnpackPath fastest_unpack_path() {
  // The first available path wins, so the widest kernel must stay in front.
  for (const UnpackPath path : {UnpackPath::AVX2, UnpackPath::SSSE3}) {
    if (unpack_path_available(path)) {
      return path;
    }
  }
  return UnpackPath::SCALAR;
}

void unpack_12bit_by(UnpackPath path, std::span<const std::uint8_t> packed,
                     std::span<std::uint16_t> values) {
  // Both conditions are the caller's duty: with NDEBUG neither is checked, and a kernel the CPU
  // lacks would fault on its first unsupported instruction.
  assert(values.size() >= unpacked_count(packed.size()));
  assert(unpack_path_available(path));
  switch (path) {
    case UnpackPath::SCALAR:
      unpack_12bit_scalar(packed, values);
      return;
#ifdef QUORVEL_X86_KERNELS
    case UnpackPath::SSSE3:
      unpack_12bit_blocks_then_scalar(unpack_12bit_ssse3_blocks, packed, values);
      return;
    case UnpackPath::AVX2:
      unpack_12bit_blocks_then_scalar(unpack_12bit_avx2_blocks, packed, values);
      return;
#else
    case UnpackPath::SSSE3:
    case UnpackPath::AVX2:
      unpack_12bit_scalar(packed, values);
      return;
#endif
  }
}

void unpack_12bit(std::span<const std::uint8_t> packed, std::span<std::uint16_t> values) {
  unpack_12bit_by(fastest_unpack_path(), packed, values);
}

std::span<const std::uint16_t> unpack_frame(Encoding encoding,
                                            std::span<const std::uint16_t> data16,
                                            std::span<const std::uint8_t> data12,
                                            std::span<std::uint16_t> values) {
  switch (encoding) {
    case Encoding::BITS16:
      return data16;
    case Encoding::BITS12: {
      // Trimmed so that the result's length is the frame's value count even when values is larger.
      // The result views the caller's buffer and lasts only as long as it does.
      const std::span<std::uint16_t> produced = values.first(unpacked_count(data12.size()));
      unpack_12bit(data12, produced);
      return produced;
    }
  }
  return {};
}
