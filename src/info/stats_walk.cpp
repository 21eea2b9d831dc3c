// The walk of --stats: every frame's values tallied, on the cores the process may use.
#include <algorithm>
#include <bit>
#include <cstddef>

#include "image/unpack.hpp"
#include "info/frame_stats.hpp"
#include "platform/buffer.hpp"
#include "platform/cores.hpp"
#include "platform/ordered_run.hpp"

namespace {

// Values widened and tallied per chunk, so that they are summed while still in the cache: 128 KiB
// of values from 96 KiB of packed 12-bit data or 128 KiB of 16-bit data. Each chunk is at least
// as large as the stream's buffer (STATS_READ_BUFFER), so that it is read into place, not copied
// through the buffer.
constexpr std::int64_t CHUNK_VALUES = std::int64_t{1} << 16U;
constexpr std::int64_t CHUNK_PACKED_BYTES = CHUNK_VALUES / 2 * 3;

// Frames read ahead of the first one whose statistics are not yet handed on.
constexpr std::size_t FRAMES_AHEAD = 32;
// Pixel data a thread reads in one turn: small frames come in batches.
constexpr std::int64_t BATCH_BYTES = std::int64_t{512} * 1024;
constexpr unsigned MAX_THREADS = 4;
// Larger frames are taken in chunks on one thread: a thread holds its frames whole, and a few
// frames of hundreds of MiB would pass the memory the statistics may take.
constexpr std::int64_t MAX_WHOLE_FRAME_BYTES = std::int64_t{64} << 20U;

// Pixel data as read: 16-bit values, or packed 12-bit data in their bytes.
using PixelData = std::vector<std::uint16_t>;

std::int64_t data_units(std::int64_t bytes) {
  return (bytes + 1) / 2;
}

// Values arrive in file byte order; a big-endian machine turns them into its numbers.
void to_native_numbers(std::span<std::uint16_t> values) {
  if constexpr (std::endian::native == std::endian::big) {
    std::transform(values.begin(), values.end(), values.begin(), from_file_order);
  }
}

// Tallies pixel data of the frame's encoding, widening 12-bit data a chunk at a time into values
// (CHUNK_VALUES long). A 12-bit piece must hold whole triplets unless it ends the frame.
void tally_data(ValueTally& tally, Encoding encoding, std::span<std::uint16_t> data,
                std::size_t bytes, std::span<std::uint16_t> values) {
  const std::uint16_t saturation = saturation_value(encoding);
  switch (encoding) {
    case Encoding::BITS16: {
      const std::span<std::uint16_t> words = data.first(bytes / 2);
      to_native_numbers(words);
      tally_values(tally, words, saturation);
      return;
    }
    case Encoding::BITS12: {
      const std::span<const std::uint8_t> packed(
          reinterpret_cast<const std::uint8_t*>(data.data()),  // NOLINT: the data's bytes
          bytes);
      for (std::size_t done = 0; done < packed.size();) {
        const std::size_t step =
            std::min(static_cast<std::size_t>(CHUNK_PACKED_BYTES), packed.size() - done);
        const std::span<std::uint16_t> widened = values.first(unpacked_count(step));
        unpack_12bit(packed.subspan(done, step), widened);
        to_native_numbers(widened);
        tally_values(tally, widened, saturation);
        done += step;
      }
      return;
    }
  }
}

// The frame's values chunk by chunk, each tallied as it is read; nullopt when its pixel data
// cannot be read.
std::optional<ValueTally> tally_in_chunks(const FrameWalk& walk, const WalkedFrame& frame,
                                          PixelData& chunk, std::vector<std::uint16_t>& values) {
  const std::int64_t bytes = pixel_data_bytes(frame_shape(frame.header));
  const std::int64_t step =
      frame.encoding == Encoding::BITS12 ? CHUNK_PACKED_BYTES : CHUNK_VALUES * 2;
  ValueTally tally;
  for (std::int64_t done = 0; done < bytes; done += step) {
    const auto piece = static_cast<std::size_t>(std::min(step, bytes - done));
    if (!read_pixel_bytes(walk, frame, done,
                          std::as_writable_bytes(std::span(chunk)).first(piece))) {
      return std::nullopt;
    }
    tally_data(tally, frame.encoding, chunk, piece, values);
  }
  return tally;
}

void walk_one_at_a_time(FrameWalk& walk, std::optional<WalkedFrame> frame,
                        const OddThresholds& thresholds,
                        const std::function<void(const FrameStats&)>& each_frame,
                        SequenceStats& result) {
  PixelData chunk;
  std::vector<std::uint16_t> values;
  const bool buffered = try_resize(chunk, CHUNK_VALUES) && try_resize(values, CHUNK_VALUES);
  for (; frame; frame = walk_next(walk)) {
    if (frame->status != FrameStatus::WHOLE) {
      result.damage = frame;
      return;
    }
    const std::optional<ValueTally> tally =
        buffered ? tally_in_chunks(walk, *frame, chunk, values) : std::nullopt;
    if (!tally) {
      result.unreadable = frame->number;
      return;
    }
    const FrameStats stats = stats_of(frame->number, *tally);
    add_frame_stats(result, stats, thresholds);
    each_frame(stats);
  }
}

struct ThreadFrames {
  std::vector<PixelData> frames;  // [item % batch]
  std::vector<std::uint16_t> values;
};

// Frames side by side: read in turn, tallied by the thread that read them, handed on in order.
struct SideBySide {
  FrameWalk* walk = nullptr;
  std::optional<WalkedFrame> first;  // walked already, to size the buffers
  Encoding encoding = Encoding::BITS16;
  std::size_t data_bytes = 0;
  std::size_t batch = 1;
  std::vector<ThreadFrames> threads;
  std::vector<std::uint64_t> numbers;  // [item % size]
  std::vector<ValueTally> tallies;     // [item % size]
  const OddThresholds* thresholds = nullptr;
  const std::function<void(const FrameStats&)>* each_frame = nullptr;
  SequenceStats* result = nullptr;
};

ItemRead read_frame(SideBySide& run, std::uint64_t item, unsigned thread) {
  std::optional<WalkedFrame> frame = item == 0 ? std::move(run.first) : walk_next(*run.walk);
  if (!frame) {
    return ItemRead::STOPPED;
  }
  if (frame->status != FrameStatus::WHOLE) {
    run.result->damage = std::move(frame);
    return ItemRead::STOPPED;
  }
  run.numbers[ring_slot(item, run.numbers.size())] = frame->number;
  PixelData& data = run.threads[thread].frames[ring_slot(item, run.batch)];
  if (!read_pixel_data(*run.walk, *frame,
                       std::as_writable_bytes(std::span(data)).first(run.data_bytes))) {
    run.result->unreadable = frame->number;
    return ItemRead::FAILED;
  }
  return ItemRead::READ;
}

ItemWrite tally_frame(SideBySide& run, std::uint64_t item, unsigned thread) {
  ThreadFrames& mine = run.threads[thread];
  ValueTally tally;
  tally_data(tally, run.encoding, mine.frames[ring_slot(item, run.batch)], run.data_bytes,
             mine.values);
  run.tallies[ring_slot(item, run.tallies.size())] = tally;
  return ItemWrite::WRITTEN;
}

void hand_on(SideBySide& run, std::uint64_t item, ItemOutcome outcome) {
  if (outcome != ItemOutcome::WRITTEN) {
    return;
  }
  const std::size_t slot = ring_slot(item, run.tallies.size());
  const FrameStats stats = stats_of(run.numbers[slot], run.tallies[slot]);
  add_frame_stats(*run.result, stats, *run.thresholds);
  (*run.each_frame)(stats);
}

unsigned wanted_threads() {
  return std::clamp(usable_cores(), 1U, MAX_THREADS);
}

// Buffers for the threads, each a batch of whole frames; false when there is no memory for them.
bool make_thread_frames(SideBySide& run, unsigned threads) {
  const auto bytes = static_cast<std::int64_t>(run.data_bytes);
  run.batch = static_cast<std::size_t>(
      std::clamp<std::int64_t>(BATCH_BYTES / std::max<std::int64_t>(bytes, 1), 1,
                               static_cast<std::int64_t>(FRAMES_AHEAD / threads)));
  run.threads.resize(threads);
  for (ThreadFrames& thread : run.threads) {
    if (!try_resize(thread.frames, static_cast<std::int64_t>(run.batch)) ||
        !try_resize(thread.values, CHUNK_VALUES)) {
      return false;
    }
    for (PixelData& frame : thread.frames) {
      if (!try_resize(frame, data_units(bytes))) {
        return false;
      }
    }
  }
  return try_resize(run.numbers, 2 * FRAMES_AHEAD) && try_resize(run.tallies, 2 * FRAMES_AHEAD);
}

void walk_side_by_side(SideBySide& run, unsigned threads) {
  OrderedWork work;
  work.read = [&run](std::uint64_t item, unsigned thread) { return read_frame(run, item, thread); };
  work.write = [&run](std::uint64_t item, unsigned thread, WriteTurn /*turn*/) {
    return tally_frame(run, item, thread);
  };
  work.report = [&run](std::uint64_t item, ItemOutcome outcome) { hand_on(run, item, outcome); };
  // A tally never fails, so nothing is undone or read again.
  work.undo = [](std::uint64_t /*item*/) {};
  work.rewind = [](std::uint64_t /*item*/) {};
  // The walk ends the run: its end, damage or a frame that cannot be read.
  static_cast<void>(run_ordered(UINT64_MAX, threads, FRAMES_AHEAD, run.batch, work));
}

// Whole frames side by side when there are cores for them and they fit the memory; false leaves
// the frame to be taken one at a time.
bool walked_side_by_side(FrameWalk& walk, std::optional<WalkedFrame>& first,
                         const OddThresholds& thresholds,
                         const std::function<void(const FrameStats&)>& each_frame,
                         SequenceStats& result) {
  const unsigned threads = wanted_threads();
  if (threads <= 1 || !first || first->status != FrameStatus::WHOLE) {
    return false;
  }
  const std::int64_t bytes = pixel_data_bytes(frame_shape(first->header));
  SideBySide run;
  run.data_bytes = static_cast<std::size_t>(bytes);
  if (bytes > MAX_WHOLE_FRAME_BYTES || !make_thread_frames(run, threads)) {
    return false;
  }
  run.walk = &walk;
  run.encoding = first->encoding;
  run.first = std::move(first);
  run.thresholds = &thresholds;
  run.each_frame = &each_frame;
  run.result = &result;
  walk_side_by_side(run, threads);
  return true;
}

}  // namespace

SequenceStats walk_frame_stats(FrameWalk& walk, const OddThresholds& thresholds,
                               const std::function<void(const FrameStats&)>& each_frame) {
  SequenceStats result;
  std::optional<WalkedFrame> first = walk_next(walk);
  if (!walked_side_by_side(walk, first, thresholds, each_frame, result)) {
    walk_one_at_a_time(walk, std::move(first), thresholds, each_frame, result);
  }
  finish_sequence_stats(result, thresholds);
  return result;
}
