// One whole run of the frame source, for bench/source.sh to time against `cat FILE`: opens the
// file, indexes its frames (guessing) and reads every frame's values into one array, as the
// Python module's f[...] does, on up to THREADS threads (default: the usable cores). With
// `again`, the frames are read a second time into the same array, as f.asarray(out=...) does: its
// pages are in memory by then, which a fresh array's are not (the kernel clears every page at its
// first touch, which took most of A's time on the VM measured).
// Usage: source_read HISFILE [THREADS [again]]
// Prints the frames, the index's bytes, the milliseconds of the index and of the read (of the
// second read with `again`), and a checksum of the values, so that nothing is left out.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "platform/cores.hpp"
#include "platform/frame_buffer.hpp"
#include "source/bulk_read.hpp"

namespace {

struct ValuesFree {
  std::size_t bytes;
  void operator()(std::uint16_t* values) const noexcept { free_frame_memory(values, bytes); }
};

double milliseconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: source_read HISFILE [THREADS [again]]\n");
    return 2;
  }
  const unsigned threads =
      argc >= 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : usable_cores();
  SourceFile file;
  FrameIndex index;
  const auto start = std::chrono::steady_clock::now();
  if (open_source_file(argv[1], file) != SourceStatus::OK ||
      index_frames(file.bytes, IndexWalk::GUESSING, index) != SourceStatus::OK) {
    std::fprintf(stderr, "source_read: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<std::uint64_t> frames(static_cast<std::size_t>(index.frames));
  std::iota(frames.begin(), frames.end(), 0);
  const RowRange rows = all_rows(index);
  // As a caller's array of its own would be: memory from the system, not cleared first.
  const auto count =
      static_cast<std::size_t>(index.frames) * static_cast<std::size_t>(*row_values(index, rows));
  std::unique_ptr<std::uint16_t, ValuesFree> memory(
      static_cast<std::uint16_t*>(allocate_frame_memory(std::max<std::size_t>(count, 1) * 2)),
      ValuesFree{std::max<std::size_t>(count, 1) * 2});
  const std::span<std::uint16_t> values(memory.get(), count);
  const auto indexed = std::chrono::steady_clock::now();
  auto read_start = indexed;
  BulkResult result = read_frames_values(file.bytes, index, frames, rows, values, threads);
  if (argc == 4 && result.status == SourceStatus::OK) {
    read_start = std::chrono::steady_clock::now();
    result = read_frames_values(file.bytes, index, frames, rows, values, threads);
  }
  const auto read = std::chrono::steady_clock::now();
  if (result.status != SourceStatus::OK) {
    std::fprintf(stderr, "source_read: frame %" PRIu64 " failed\n", result.frame);
    return 1;
  }
  // A value from every 4 KiB page, which every frame's read must have filled.
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < values.size(); at += 2048) {
    sum += values[at];
  }
  std::printf("%" PRIu64
              " frames, %zu runs (%zu bytes of index), index %.1f ms, read %.1f ms, "
              "checksum %" PRIu64 "\n",
              index.frames, index.runs.size(), index.runs.size() * sizeof(FrameRun),
              milliseconds(indexed - start), milliseconds(read - read_start), sum);
  return 0;
}
