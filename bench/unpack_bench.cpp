// Unpacking speed in bytes of 16-bit output per second, beside memcpy of the same output size in
// the same binary: the 12-bit paths should run close to memcpy on frames of 1 MiB and more.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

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
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

void report_output_bytes(benchmark::State& state, std::size_t pixels) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pixels * 2));
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t pixels = pixels_of(state);
  const std::vector<std::uint8_t> source = random_bytes(pixels * 2);
  std::vector<std::uint16_t> values(pixels);
  for (auto _ : state) {
    std::memcpy(values.data(), source.data(), source.size());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  report_output_bytes(state, pixels);
}

void BM_Unpack12(benchmark::State& state, UnpackPath path) {
  if (!unpack_path_available(path)) {
    state.SkipWithError("this CPU or build lacks the path");
    return;
  }
  const std::size_t pixels = pixels_of(state);
  const std::vector<std::uint8_t> packed = random_bytes(pixels * 3 / 2);
  std::vector<std::uint16_t> values(unpacked_count(packed.size()));
  for (auto _ : state) {
    unpack_12bit_by(path, packed, values);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  report_output_bytes(state, pixels);
}

// 16-bit data are handed on as read: the cost is nil whatever the size.
void BM_Unpack16(benchmark::State& state) {
  const std::size_t pixels = pixels_of(state);
  const std::vector<std::uint16_t> data16(pixels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(unpack_frame(HIS_TYPE_16BIT, data16, {}, {}).data());
  }
  report_output_bytes(state, pixels);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(frame_sizes);
BENCHMARK_CAPTURE(BM_Unpack12, Scalar, UnpackPath::SCALAR)->Apply(frame_sizes);
BENCHMARK_CAPTURE(BM_Unpack12, Ssse3, UnpackPath::SSSE3)->Apply(frame_sizes);
BENCHMARK_CAPTURE(BM_Unpack12, Avx2, UnpackPath::AVX2)->Apply(frame_sizes);
BENCHMARK(BM_Unpack16)->Apply(frame_sizes);
