// Fuzz target: the frame source over bytes in memory. The guessing walk must index the very frames
// of the plain walk, at the same offsets, and end at the same damage; the runs must tile the whole
// frames; every frame's values must be those of its pixel data unpacked whole, a range of its rows
// the same values as the whole frame's rows, and the read of all frames on two threads the same
// values as frame by frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "fuzz_check.hpp"
#include "image/unpack.hpp"
#include "source/bulk_read.hpp"
#include "source/frame_index.hpp"
#include "source/frame_values.hpp"

namespace {

void check_same_index(const FrameIndex& guessed, const FrameIndex& plain) {
  FUZZ_CHECK(guessed.frames == plain.frames);
  FUZZ_CHECK(guessed.runs.size() == plain.runs.size());
  for (std::size_t run = 0; run < plain.runs.size(); ++run) {
    FUZZ_CHECK(guessed.runs[run].first == plain.runs[run].first);
    FUZZ_CHECK(guessed.runs[run].count == plain.runs[run].count);
    FUZZ_CHECK(guessed.runs[run].offset == plain.runs[run].offset);
    FUZZ_CHECK(guessed.runs[run].stride == plain.runs[run].stride);
  }
  FUZZ_CHECK(guessed.end.has_value() == plain.end.has_value());
  if (plain.end) {
    FUZZ_CHECK(guessed.end->status == plain.end->status);
    FUZZ_CHECK(guessed.end->offset == plain.end->offset);
    FUZZ_CHECK(guessed.end->number == plain.end->number);
  }
}

// The runs follow each other from the file's start, and the walk ends where the last one does.
void check_runs_tile(const FrameIndex& index) {
  std::uint64_t frames = 0;
  std::int64_t offset = 0;
  for (const FrameRun& run : index.runs) {
    FUZZ_CHECK(run.first == frames && run.offset == offset && run.count > 0);
    frames += run.count;
    offset += static_cast<std::int64_t>(run.count) * run.stride;
  }
  FUZZ_CHECK(frames == index.frames && offset <= index.file_size);
  FUZZ_CHECK(index.end ? index.end->offset == offset : offset == index.file_size);
}

// The frame's pixel data unpacked whole, as the split does it, in this machine's numbers.
std::vector<std::uint16_t> unpacked_whole(const ByteSource& source, const FrameIndex& index,
                                          std::uint64_t frame) {
  const FramePlace place = frame_place(index, frame).value();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(place.pixel_bytes) + 1);
  FUZZ_CHECK(
      read_frame_pixel_data(source, index, frame,
                            std::as_writable_bytes(std::span(data)).first(data.size() - 1)) ==
      SourceStatus::OK);
  std::vector<std::uint16_t> words((data.size() - 1) / 2);
  if (!words.empty()) {
    std::memcpy(words.data(), data.data(), words.size() * 2);
  }
  std::vector<std::uint16_t> values(static_cast<std::size_t>(pixel_count(*index.shape)));
  const std::span<const std::uint16_t> file_order =
      unpack_frame(index.encoding, words, std::span(data).first(data.size() - 1), values);
  std::vector<std::uint16_t> numbers(file_order.size());
  std::transform(file_order.begin(), file_order.end(), numbers.begin(), from_file_order);
  return numbers;
}

std::vector<std::uint16_t> read_values(const ByteSource& source, const FrameIndex& index,
                                       std::uint64_t frame, RowRange rows, ValueScratch& scratch) {
  std::vector<std::uint16_t> values(static_cast<std::size_t>(row_values(index, rows).value()));
  FUZZ_CHECK(read_frame_values(source, index, frame, rows, values, scratch) == SourceStatus::OK);
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSource source = memory_source(std::as_bytes(std::span(data, size)));
  FrameIndex plain;
  FrameIndex guessed;
  FUZZ_CHECK(index_frames(source, IndexWalk::PLAIN, plain) == SourceStatus::OK);
  FUZZ_CHECK(index_frames(source, IndexWalk::GUESSING, guessed) == SourceStatus::OK);
  check_same_index(guessed, plain);
  check_runs_tile(guessed);
  if (guessed.frames == 0) {
    return 0;
  }
  const FrameShape shape = *guessed.shape;
  const auto per_frame = static_cast<std::size_t>(pixel_count(shape));
  std::vector<std::uint16_t> all;
  ValueScratch scratch;
  for (std::uint64_t frame = 0; frame < guessed.frames; ++frame) {
    const std::vector<std::uint16_t> whole =
        read_values(source, guessed, frame, all_rows(guessed), scratch);
    FUZZ_CHECK(whole == unpacked_whole(source, guessed, frame));
    HIS_Header header;
    FUZZ_CHECK(read_frame_header(source, guessed, frame, header) == SourceStatus::OK);
    // Rows chosen by the frame's number and the input's size: every start and length in time.
    const std::int64_t first = static_cast<std::int64_t>(frame + size) % (shape.height + 1);
    const std::int64_t count =
        static_cast<std::int64_t>(frame * 7 + size / 3) % (shape.height - first + 1);
    const std::vector<std::uint16_t> rows =
        read_values(source, guessed, frame, {first, count}, scratch);
    const auto at = whole.begin() + static_cast<std::ptrdiff_t>(first * shape.width);
    FUZZ_CHECK(std::equal(rows.begin(), rows.end(), at,
                          at + static_cast<std::ptrdiff_t>(count * shape.width)));
    all.insert(all.end(), whole.begin(), whole.end());
  }
  std::vector<std::uint64_t> frames(static_cast<std::size_t>(guessed.frames));
  std::iota(frames.begin(), frames.end(), 0);
  std::vector<std::uint16_t> bulk(frames.size() * per_frame);
  FUZZ_CHECK(read_frames_values(source, guessed, frames, all_rows(guessed), bulk, 2).status ==
             SourceStatus::OK);
  FUZZ_CHECK(bulk == all);
  return 0;
}
