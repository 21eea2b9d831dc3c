// Unpacking speed in bytes of 16-bit output per second, beside memcpy of the same output size in
// the same binary: the 12-bit paths should run close to memcpy on frames of 1 MiB and more. Then
// the tally of --stats over the same 16-bit values, of either encoding's range.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "companion/frame_stats.hpp"
#include "his/his_header.hpp"
#include "image/unpack.hpp"
#include "image/unpack_paths.hpp"

namespace {

// Frame sizes from 64 x 64 to 4096 x 4096 pixels, and one odd pixel count.
void frame_sizes(benchmark::internal::Benchmark* bench) {
  for (const auto& [width, height] :
       {std::pair{64, 64}, {256, 256}, {1024, 1024}, {1023, 1021}, {2048, 2048}, {4096, 4096}}) {
    bench->Args({width, height});
  }
}

std::size_t pixels_of(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1));
}

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  // The same bytes on every run, so that runs compare.
  std::mt19937 random(7);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

// Runs body once per iteration and counts the 16-bit output of a frame of `pixels` per run.
template <typename Body>
void measure(benchmark::State& state, std::size_t pixels, Body body) {
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library's idiom
    body();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels * 2));
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t pixels = pixels_of(state);
  const std::vector<std::uint8_t> source = random_bytes(pixels * 2);
  std::vector<std::uint16_t> values(pixels);
  measure(state, pixels, [&] {
    std::memcpy(values.data(), source.data(), source.size());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  });
}

void BM_Unpack12(benchmark::State& state, UnpackPath path) {
  if (!unpack_path_available(path)) {
    state.SkipWithError("this CPU or build lacks the path");
    return;
  }
  const std::size_t pixels = pixels_of(state);
  const std::vector<std::uint8_t> packed = random_bytes(pixels * 3 / 2);
  std::vector<std::uint16_t> values(unpacked_count(packed.size()));
  measure(state, pixels, [&] {
    unpack_12bit_by(path, packed, values);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  });
}

// 16-bit data are handed on as read: the cost is nil whatever the size.
void BM_Unpack16(benchmark::State& state) {
  const std::size_t pixels = pixels_of(state);
  const std::vector<std::uint16_t> data16(pixels);
  measure(state, pixels,
          [&] { benchmark::DoNotOptimize(unpack_frame(Encoding::BITS16, data16, {}, {}).data()); });
}

// Values up to the encoding's largest, one in 16 of them at it and one in 16 at 0.
void BM_Tally(benchmark::State& state, Encoding encoding) {
  const std::size_t pixels = pixels_of(state);
  const std::uint16_t saturation = saturation_value(encoding);
  const std::vector<std::uint8_t> bytes = random_bytes(pixels * 2);
  std::vector<std::uint16_t> values(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto value = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8U));
    values[i] = static_cast<std::uint16_t>(value % (saturation + 1U));
  }
  for (std::size_t i = 0; i < pixels; i += 8) {
    values[i] = i % 16 == 0 ? 0 : saturation;
  }
  measure(state, pixels, [&] {
    ValueTally tally;
    tally_values(tally, values, saturation);
    benchmark::DoNotOptimize(tally);
  });
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(frame_sizes);
BENCHMARK_CAPTURE(BM_Unpack12, Scalar, UnpackPath::SCALAR)->Apply(frame_sizes);
BENCHMARK_CAPTURE(BM_Unpack12, Ssse3, UnpackPath::SSSE3)->Apply(frame_sizes);
BENCHMARK_CAPTURE(BM_Unpack12, Avx2, UnpackPath::AVX2)->Apply(frame_sizes);
BENCHMARK(BM_Unpack16)->Apply(frame_sizes);
BENCHMARK_CAPTURE(BM_Tally, Bits12, Encoding::BITS12)->Apply(frame_sizes);
BENCHMARK_CAPTURE(BM_Tally, Bits16, Encoding::BITS16)->Apply(frame_sizes);
