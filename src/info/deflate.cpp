#include "info/deflate.hpp"

#include <algorithm>
#include <array>

namespace {

// A stored block holds at most 65535 bytes; a Huffman block takes the same share of the input,
// so that either form can code it.
constexpr std::size_t BLOCK_BYTES = 65535;

constexpr unsigned END_OF_BLOCK = 256;
constexpr unsigned LITERAL_LENGTH_CODES = 286;
constexpr unsigned CODE_LENGTH_CODES = 19;
// Deflate limits literal/length codes to 15 bits and code length codes to 7.
constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned MAX_CODE_LENGTH_BITS = 7;
constexpr unsigned MIN_RUN = 3;
constexpr unsigned MAX_RUN = 258;

// The order in which a dynamic block lists the code lengths of its code length code.
constexpr std::array<std::uint8_t, CODE_LENGTH_CODES> CODE_LENGTH_ORDER{
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Lengths 3 to 258 of a match: code 257 + index, with extra bits above the base.
constexpr std::array<std::uint16_t, 29> LENGTH_BASE{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// A run is stored as a token of 256 + its length; a byte as itself.
using Token = std::uint16_t;

struct LengthCode {
  unsigned symbol;
  unsigned extra_bits;
  unsigned extra_value;
};

LengthCode length_code(unsigned length) {
  const auto index = static_cast<std::size_t>(
      std::upper_bound(LENGTH_BASE.begin(), LENGTH_BASE.end(), length) - LENGTH_BASE.begin() - 1);
  return {257 + static_cast<unsigned>(index), LENGTH_EXTRA.at(index),
          length - LENGTH_BASE.at(index)};
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // Appends the low `count` bits of value, first bit first.
  void put(std::uint32_t value, unsigned count) {
    bits_ |= static_cast<std::uint64_t>(value) << pending_;
    pending_ += count;
    while (pending_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(bits_ & 0xFFU));
      bits_ >>= 8U;
      pending_ -= 8;
    }
  }

  void align_to_byte() {
    if (pending_ > 0) {
      put(0, 8 - pending_);
    }
  }

  // Appends whole bytes; the output must stand at a byte boundary.
  void put_bytes(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t bits_ = 0;
  unsigned pending_ = 0;
};

// Code lengths of a Huffman code for these symbol frequencies, none longer than limit: a plain
// Huffman tree, whose too-deep leaves are then moved up while the lengths still make a whole code.
// At least two symbols get a code, so that the code is complete.
std::vector<std::uint8_t> code_lengths(std::span<const std::uint32_t> frequencies, unsigned limit) {
  std::vector<std::uint8_t> lengths(frequencies.size(), 0);
  std::vector<unsigned> used;
  for (unsigned symbol = 0; symbol < frequencies.size(); ++symbol) {
    if (frequencies[symbol] > 0) {
      used.push_back(symbol);
    }
  }
  for (unsigned symbol = 0; used.size() < 2; ++symbol) {
    if (frequencies[symbol] == 0) {
      used.push_back(symbol);
    }
  }
  std::sort(used.begin(), used.end(), [&](unsigned a, unsigned b) {
    return frequencies[a] != frequencies[b] ? frequencies[a] < frequencies[b] : a < b;
  });
  // Leaves in order of weight, then the inner nodes in the order they are made, which is also
  // their order of weight: the two lightest are always at the front of one of the two lists.
  const std::size_t leaves = used.size();
  std::vector<std::uint64_t> weight(2 * leaves - 1);
  std::vector<std::size_t> parent(2 * leaves - 1);
  for (std::size_t i = 0; i < leaves; ++i) {
    weight[i] = frequencies[used[i]];
  }
  std::size_t next_leaf = 0;
  std::size_t next_inner = leaves;
  const auto lightest = [&](std::size_t made) {
    if (next_leaf < leaves && (next_inner >= made || weight[next_leaf] <= weight[next_inner])) {
      return next_leaf++;
    }
    return next_inner++;
  };
  for (std::size_t made = leaves; made < 2 * leaves - 1; ++made) {
    const std::size_t a = lightest(made);
    const std::size_t b = lightest(made);
    weight[made] = weight[a] + weight[b];
    parent[a] = made;
    parent[b] = made;
  }
  std::vector<unsigned> depth(2 * leaves - 1, 0);
  std::array<unsigned, 64> at_length{};
  for (std::size_t node = 2 * leaves - 1; node-- > 0;) {
    if (node + 1 < 2 * leaves - 1) {
      depth[node] = depth[parent[node]] + 1;
    }
    if (node < leaves) {
      ++at_length.at(std::min<unsigned>(depth[node], limit));
    }
  }
  // Leaves cut to the limit overfill the code; each step frees room at the limit by moving a
  // shorter leaf one level down, until the lengths fill the code exactly.
  std::uint64_t filled = 0;
  for (unsigned length = 1; length <= limit; ++length) {
    filled += static_cast<std::uint64_t>(at_length.at(length)) << (limit - length);
  }
  while (filled > (std::uint64_t{1} << limit)) {
    --at_length.at(limit);
    for (unsigned length = limit - 1; length > 0; --length) {
      if (at_length.at(length) > 0) {
        --at_length.at(length);
        at_length.at(length + 1) += 2;
        break;
      }
    }
    --filled;
  }
  // The most frequent symbols take the shortest codes.
  std::size_t rank = leaves;
  for (unsigned length = 1; length <= limit; ++length) {
    for (unsigned count = at_length.at(length); count > 0; --count) {
      lengths[used[--rank]] = static_cast<std::uint8_t>(length);
    }
  }
  return lengths;
}

// Canonical codes for the lengths, bit-reversed: deflate sends a code's highest bit first.
std::vector<std::uint16_t> reversed_codes(std::span<const std::uint8_t> lengths) {
  std::array<unsigned, MAX_CODE_BITS + 2> count{};
  for (const std::uint8_t length : lengths) {
    ++count.at(length);
  }
  count[0] = 0;
  std::array<unsigned, MAX_CODE_BITS + 2> next{};
  for (unsigned bits = 1, code = 0; bits <= MAX_CODE_BITS; ++bits) {
    code = (code + count.at(bits - 1)) << 1U;
    next.at(bits) = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) {
      continue;
    }
    const unsigned code = next.at(length)++;
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < length; ++bit) {
      reversed |= ((code >> bit) & 1U) << (length - 1 - bit);
    }
    codes[symbol] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

struct Huffman {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint16_t> codes;

  void put(BitWriter& out, unsigned symbol) const { out.put(codes[symbol], lengths[symbol]); }
};

Huffman huffman(std::span<const std::uint32_t> frequencies, unsigned limit) {
  Huffman code;
  code.lengths = code_lengths(frequencies, limit);
  code.codes = reversed_codes(code.lengths);
  return code;
}

// The block as bytes and runs: MIN_RUN or more repeats of the byte before become a match at
// distance 1. Starts afresh at each block, so no match reaches into an earlier one.
std::vector<Token> tokens_of(std::span<const std::uint8_t> block) {
  std::vector<Token> tokens;
  tokens.reserve(block.size());
  std::size_t i = 0;
  while (i < block.size()) {
    std::size_t run = 0;
    while (i > 0 && i + run < block.size() && run < MAX_RUN && block[i + run] == block[i - 1]) {
      ++run;
    }
    if (run >= MIN_RUN) {
      tokens.push_back(static_cast<Token>(256 + run));
      i += run;
    } else {
      tokens.push_back(block[i]);
      ++i;
    }
  }
  return tokens;
}

// A dynamic Huffman block of the tokens; returns false without writing when storing the block
// would take no more bits.
bool put_huffman_block(BitWriter& out, std::span<const Token> tokens, std::size_t block_bytes,
                       bool last) {
  std::vector<std::uint32_t> frequencies(LITERAL_LENGTH_CODES, 0);
  std::uint64_t extra_bits = 0;
  for (const Token token : tokens) {
    if (token < 256) {
      ++frequencies[token];
    } else {
      const LengthCode code = length_code(token - 256U);
      ++frequencies[code.symbol];
      extra_bits += code.extra_bits + 1;  // and the one-bit distance code
    }
  }
  frequencies[END_OF_BLOCK] = 1;
  const Huffman literals = huffman(frequencies, MAX_CODE_BITS);
  unsigned literal_codes = LITERAL_LENGTH_CODES;
  while (literals.lengths[literal_codes - 1] == 0) {
    --literal_codes;
  }
  // Distance 1 (code 0) is the only distance; a second one-bit code keeps the code complete.
  const std::array<std::uint8_t, 2> distance_lengths{1, 1};

  std::array<std::uint32_t, CODE_LENGTH_CODES> length_frequencies{};
  for (unsigned symbol = 0; symbol < literal_codes; ++symbol) {
    ++length_frequencies.at(literals.lengths[symbol]);
  }
  length_frequencies[1] += 2;
  const Huffman length_code_code = huffman(length_frequencies, MAX_CODE_LENGTH_BITS);
  unsigned listed_length_codes = CODE_LENGTH_CODES;
  while (listed_length_codes > 4 &&
         length_code_code.lengths[CODE_LENGTH_ORDER.at(listed_length_codes - 1)] == 0) {
    --listed_length_codes;
  }

  std::uint64_t bits = 3 + 5 + 5 + 4 + 3ULL * listed_length_codes + extra_bits;
  for (unsigned symbol = 0; symbol < CODE_LENGTH_CODES; ++symbol) {
    bits += std::uint64_t{length_frequencies.at(symbol)} * length_code_code.lengths[symbol];
  }
  for (unsigned symbol = 0; symbol < LITERAL_LENGTH_CODES; ++symbol) {
    bits += std::uint64_t{frequencies[symbol]} * literals.lengths[symbol];
  }
  // A stored block: 3 header bits, up to 7 bits to the byte, 4 bytes of length, the bytes.
  if (bits >= 3 + 7 + 8 * (4 + static_cast<std::uint64_t>(block_bytes))) {
    return false;
  }
  out.put(last ? 1 : 0, 1);
  out.put(2, 2);
  out.put(literal_codes - 257, 5);
  out.put(static_cast<std::uint32_t>(distance_lengths.size() - 1), 5);
  out.put(listed_length_codes - 4, 4);
  for (unsigned i = 0; i < listed_length_codes; ++i) {
    out.put(length_code_code.lengths[CODE_LENGTH_ORDER.at(i)], 3);
  }
  for (unsigned symbol = 0; symbol < literal_codes; ++symbol) {
    length_code_code.put(out, literals.lengths[symbol]);
  }
  for (const std::uint8_t length : distance_lengths) {
    length_code_code.put(out, length);
  }
  for (const Token token : tokens) {
    if (token < 256) {
      literals.put(out, token);
    } else {
      const LengthCode code = length_code(token - 256U);
      literals.put(out, code.symbol);
      out.put(code.extra_value, code.extra_bits);
      out.put(0, 1);  // distance code 0: distance 1
    }
  }
  literals.put(out, END_OF_BLOCK);
  return true;
}

void put_stored_block(BitWriter& out, std::span<const std::uint8_t> block, bool last) {
  out.put(last ? 1 : 0, 1);
  out.put(0, 2);
  out.align_to_byte();
  const auto length = static_cast<std::uint32_t>(block.size());
  out.put(length, 16);
  out.put(~length & 0xFFFFU, 16);
  out.put_bytes(block);
}

std::uint32_t adler32(std::span<const std::uint8_t> data) {
  constexpr std::uint32_t MODULUS = 65521;
  // 5552 bytes is the most that keep the sums within 32 bits before they are reduced.
  constexpr std::size_t CHUNK = 5552;
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (std::size_t start = 0; start < data.size(); start += CHUNK) {
    for (const std::uint8_t byte : data.subspan(start, std::min(CHUNK, data.size() - start))) {
      a += byte;
      b += a;
    }
    a %= MODULUS;
    b %= MODULUS;
  }
  return b << 16U | a;
}

}  // namespace

std::vector<std::uint8_t> zlib_compress(std::span<const std::uint8_t> data) {
  // Deflate with a 32 KiB window; the header's check bits make 0x7801 a multiple of 31.
  std::vector<std::uint8_t> stream{0x78, 0x01};
  stream.reserve(data.size() + data.size() / BLOCK_BYTES * 5 + 16);
  BitWriter out(stream);
  std::size_t start = 0;
  do {
    const std::span<const std::uint8_t> block =
        data.subspan(start, std::min(BLOCK_BYTES, data.size() - start));
    start += block.size();
    const bool last = start == data.size();
    if (!put_huffman_block(out, tokens_of(block), block.size(), last)) {
      put_stored_block(out, block, last);
    }
  } while (start < data.size());
  out.align_to_byte();
  const std::uint32_t checksum = adler32(data);
  for (const unsigned shift : {24U, 16U, 8U, 0U}) {
    stream.push_back(static_cast<std::uint8_t>(checksum >> shift));
  }
  return stream;
}
