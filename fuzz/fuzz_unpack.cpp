// Fuzz target: 12-bit unpacking, by every path the CPU has, on arbitrary lengths, contents and
// alignments, against a plain reference walk over the packed bytes; the 16-bit path hands back its
// data untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "his/his_header.hpp"
#include "image/unpack.hpp"
#include "image/unpack_paths.hpp"

namespace {

constexpr std::uint16_t GUARD = 0xBEEF;
// Guard values on each side of the output: a kernel that writes past the values it produces, even
// within a vector register's width, changes one of them.
constexpr std::size_t GUARD_COUNT = 32;

// Byte j of the packed data starts a pixel when j mod 3 is 0 (high 8 bits, then the high nibble
// of j + 1) and ends one when j mod 3 is 2 (the low nibble of j - 1, then all 8 bits). A last
// pixel whose second byte is missing gets 0 for its low nibble.
std::vector<std::uint16_t> reference_unpack(std::span<const std::uint8_t> packed) {
  std::vector<std::uint16_t> values;
  for (std::size_t j = 0; j < packed.size(); ++j) {
    if (j % 3 == 0) {
      const unsigned next = j + 1 < packed.size() ? packed[j + 1] : 0U;
      values.push_back(static_cast<std::uint16_t>(packed[j] * 16U + (next >> 4U)));
    } else if (j % 3 == 2) {
      values.push_back(static_cast<std::uint16_t>((packed[j - 1] & 0x0FU) * 256U + packed[j]));
    }
  }
  return values;
}

// Runs unpack into values placed out_shift entries into a guarded buffer, then checks every value
// against expected and every guard around them.
template <typename Unpack>
void check_guarded(const std::vector<std::uint16_t>& expected, std::size_t out_shift,
                   Unpack unpack) {
  std::vector<std::uint16_t> buffer(out_shift + expected.size() + GUARD_COUNT, GUARD);
  const std::span<std::uint16_t> values(buffer.data() + out_shift, expected.size());
  unpack(values);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(values[i] == to_file_order(expected[i]));
  }
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const bool produced_here = i >= out_shift && i < out_shift + expected.size();
    FUZZ_CHECK(produced_here || buffer[i] == GUARD);
  }
}

// The dispatched unpacker, every path this CPU has, and the frame-level call all agree with the
// reference.
void check_12bit(std::span<const std::uint8_t> packed, std::size_t out_shift) {
  const std::vector<std::uint16_t> expected = reference_unpack(packed);
  FUZZ_CHECK(unpacked_count(packed.size()) == expected.size());
  check_guarded(expected, out_shift,
                [&](std::span<std::uint16_t> values) { unpack_12bit(packed, values); });
  for (const UnpackPath path : {UnpackPath::SCALAR, UnpackPath::SSSE3, UnpackPath::AVX2}) {
    if (unpack_path_available(path)) {
      check_guarded(expected, out_shift, [&](std::span<std::uint16_t> values) {
        unpack_12bit_by(path, packed, values);
      });
    }
  }
  check_guarded(expected, out_shift, [&](std::span<std::uint16_t> values) {
    const std::span<const std::uint16_t> produced =
        unpack_frame(Encoding::BITS12, {}, packed, values);
    FUZZ_CHECK(produced.data() == values.data() && produced.size() == values.size());
  });
}

void check_16bit(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint16_t> data16(bytes.size() / 2);
  for (std::size_t i = 0; i < data16.size(); ++i) {
    data16[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8U);
  }
  const std::vector<std::uint16_t> before = data16;
  std::vector<std::uint16_t> unused(data16.size(), GUARD);
  const std::span<const std::uint16_t> produced =
      unpack_frame(Encoding::BITS16, data16, {}, unused);
  FUZZ_CHECK(produced.data() == data16.data() && produced.size() == data16.size());
  FUZZ_CHECK(data16 == before);
  FUZZ_CHECK(std::all_of(unused.begin(), unused.end(), [](std::uint16_t v) { return v == GUARD; }));
}

}  // namespace

// The first byte chooses where the packed bytes and the values start relative to their buffers'
// alignment; the packed bytes run to the very end of the input, so a read past them is caught.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t in_shift = std::min<std::size_t>(data[0] & 0x0FU, size - 1);
  const std::size_t out_shift = data[0] >> 4U;
  const std::span<const std::uint8_t> packed(data + 1 + in_shift, size - 1 - in_shift);
  check_12bit(packed, out_shift);
  check_16bit(packed);
  return 0;
}
