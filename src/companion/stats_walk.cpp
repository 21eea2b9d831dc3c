// The walk of --stats: the file's frames are indexed first, then their pixel data are taken in
// slots of a few small frames or a piece of a large one, each slot read at its offset and its
// values widened and tallied by one thread while they are in its cache, and the frames reported
// in order. On two cores both threads read and tally side by side; only the planning of the next
// slot, a few sums over the index, is done in turn.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "companion/frame_stats.hpp"
#include "image/unpack.hpp"
#include "platform/buffer.hpp"
#include "platform/cores.hpp"
#include "platform/frame_buffer.hpp"
#include "platform/ordered_run.hpp"
#include "source/byte_source.hpp"
#include "source/frame_index.hpp"
#include "source/run_policy.hpp"

namespace {

// Values widened per chunk, so that they are summed while still in the cache: 128 KiB of values
// from 96 KiB of packed 12-bit data.
constexpr std::int64_t CHUNK_VALUES = std::int64_t{1} << 16U;
constexpr std::int64_t CHUNK_PACKED_BYTES = CHUNK_VALUES / 2 * 3;

// Bytes a slot reads at most: a batch of the run policy. Of 64 KiB to 512 KiB and one to four
// slots a turn, 256 KiB and one were the fastest here.
constexpr auto SLOT_BYTES = static_cast<std::size_t>(BATCH_BYTES);
// Slots taken ahead of the first not yet reported; each thread takes one slot a turn.
constexpr std::size_t SLOT_WINDOW = 8;
// The tally is bound by memory, not by the cores: a third thread gave nothing over two.
constexpr unsigned STATS_THREADS = 2;

// A slot: `frames` consecutive frames of one run, read in one block from the first one's pixel
// data to the last one's end, each frame's `frame_bytes` of pixel data lying `stride` bytes after
// the one before; or a piece of one large frame's pixel data (one frame, stride 0), which ends the
// frame or not.
struct SlotRecord {
  std::uint64_t first = 0;  // the index's frame number, from 0
  std::uint64_t frames = 0;
  std::int64_t offset = 0;  // of the block in the file
  std::int64_t stride = 0;
  std::int64_t frame_bytes = 0;
  bool ends_frame = true;
  // One tally per frame, once the slot is tallied.
  std::vector<ValueTally> tallies;
  // The first of the slot's frames (counting from first) whose data could not be read or had no
  // memory: the frames before it are tallied, the walk ends at it.
  std::optional<std::uint64_t> unread;
};

[[nodiscard]] std::int64_t block_bytes(const SlotRecord& slot) {
  return static_cast<std::int64_t>(slot.frames - 1) * slot.stride + slot.frame_bytes;
}

// Where the planning of slots stands: the next frame to take, and how much of its pixel data a
// piece took already.
struct SlotCursor {
  std::uint64_t frame = 0;
  std::int64_t done = 0;
};

// The bytes of a piece that fit in room: a 12-bit piece holds whole triplets unless it ends the
// frame.
std::int64_t piece_bytes(Encoding encoding, std::int64_t rest, std::int64_t room) {
  if (rest <= room) {
    return rest;
  }
  return encoding == Encoding::BITS12 ? room / 3 * 3 : room / 2 * 2;
}

// Plans the slot that follows the cursor: as many frames of its run as SLOT_BYTES hold, or the
// next piece of a frame whose pixel data alone are more. False when every frame is taken.
bool plan_slot(const FrameIndex& index, SlotCursor& cursor, SlotRecord& slot) {
  const std::optional<FramePlace> place = frame_place(index, cursor.frame);
  if (!place) {
    return false;
  }
  slot.first = cursor.frame;
  slot.unread.reset();
  const auto room = static_cast<std::int64_t>(SLOT_BYTES);
  if (cursor.done == 0 && place->pixel_bytes <= room) {
    const FrameRun& run = *frame_run(index, cursor.frame);
    const std::uint64_t fitting =
        1 + static_cast<std::uint64_t>((room - place->pixel_bytes) / run.stride);
    slot.frames = std::min(fitting, run.first + run.count - cursor.frame);
    slot.offset = place->pixel_offset;
    slot.stride = run.stride;
    slot.frame_bytes = place->pixel_bytes;
    slot.ends_frame = true;
    cursor.frame += slot.frames;
    return true;
  }
  const std::int64_t rest = place->pixel_bytes - cursor.done;
  slot.frames = 1;
  slot.offset = place->pixel_offset + cursor.done;
  slot.stride = 0;
  slot.frame_bytes = piece_bytes(index.encoding, rest, room);
  slot.ends_frame = slot.frame_bytes == rest;
  cursor.done += slot.frame_bytes;
  if (slot.ends_frame) {
    ++cursor.frame;
    cursor.done = 0;
  }
  return true;
}

// Values arrive in file byte order; a big-endian machine turns them into its numbers.
void to_native_numbers(std::span<std::uint16_t> values) {
  if constexpr (std::endian::native == std::endian::big) {
    std::transform(values.begin(), values.end(), values.begin(), from_file_order);
  }
}

// Tallies the bytes [begin, begin + bytes) of a slot's data, pixel data of the frame's encoding,
// widening 12-bit data (or moving 16-bit values that start at an odd byte) a chunk at a time into
// values (CHUNK_VALUES long). A 12-bit piece must hold whole triplets unless it ends the frame.
void tally_data(ValueTally& tally, Encoding encoding, std::span<std::uint16_t> data,
                std::size_t begin, std::size_t bytes, std::span<std::uint16_t> values) {
  const std::uint16_t saturation = saturation_value(encoding);
  const std::span<const std::uint8_t> packed =
      std::span(reinterpret_cast<const std::uint8_t*>(data.data()),  // NOLINT: the data's bytes
                data.size() * 2)
          .subspan(begin, bytes);
  if (encoding == Encoding::BITS16 && begin % 2 == 0) {
    const std::span<std::uint16_t> words = data.subspan(begin / 2, bytes / 2);
    to_native_numbers(words);
    tally_values(tally, words, saturation);
    return;
  }
  const std::size_t chunk_bytes = encoding == Encoding::BITS12
                                      ? static_cast<std::size_t>(CHUNK_PACKED_BYTES)
                                      : static_cast<std::size_t>(CHUNK_VALUES) * 2;
  for (std::size_t done = 0; done < packed.size();) {
    const std::size_t step = std::min(chunk_bytes, packed.size() - done);
    const std::span<const std::uint8_t> chunk = packed.subspan(done, step);
    std::span<std::uint16_t> widened;
    if (encoding == Encoding::BITS12) {
      widened = values.first(unpacked_count(step));
      unpack_12bit(chunk, widened);
    } else {
      widened = values.first(step / 2);
      std::memcpy(widened.data(), chunk.data(), step);
    }
    to_native_numbers(widened);
    tally_values(tally, widened, saturation);
    done += step;
  }
}

// Reads bytes at offset into the start of data; false when data cannot hold them (no memory) or
// the read fails.
bool read_into(const ByteSource& source, std::int64_t offset, std::int64_t bytes,
               std::span<std::uint16_t> data) {
  const std::span<std::byte> room = std::as_writable_bytes(data);
  if (static_cast<std::uint64_t>(bytes) > room.size()) {
    return false;
  }
  return bytes == 0 || read_source(source, offset, room.first(static_cast<std::size_t>(bytes)));
}

// Reads the slot's block and tallies each frame where it lies. When the block cannot be read (or
// held), each frame is read and tallied by itself, so that the walk ends at the very frame that
// fails, after tallying the ones before it.
void tally_slot(const ByteSource& source, Encoding encoding, SlotRecord& slot,
                std::span<std::uint16_t> data, std::span<std::uint16_t> values) {
  if (!try_resize(slot.tallies, 0) ||
      !try_resize(slot.tallies, static_cast<std::int64_t>(slot.frames))) {
    slot.unread = 0;
    return;
  }
  const auto frame_bytes = static_cast<std::size_t>(slot.frame_bytes);
  if (read_into(source, slot.offset, block_bytes(slot), data)) {
    for (std::uint64_t frame = 0; frame < slot.frames; ++frame) {
      const auto begin = static_cast<std::size_t>(frame) * static_cast<std::size_t>(slot.stride);
      tally_data(slot.tallies[frame], encoding, data, begin, frame_bytes, values);
    }
    return;
  }
  for (std::uint64_t frame = 0; frame < slot.frames; ++frame) {
    if (!read_into(source, slot.offset + static_cast<std::int64_t>(frame) * slot.stride,
                   slot.frame_bytes, data)) {
      slot.unread = frame;
      return;
    }
    tally_data(slot.tallies[frame], encoding, data, 0, frame_bytes, values);
  }
}

// Values of memory per thread: a slot's data, then values to widen 12-bit data into.
constexpr std::size_t THREAD_VALUES = SLOT_BYTES / 2 + CHUNK_VALUES;
// The walk's memory is taken at once and in at least this many bytes, so that it comes in a huge
// page where the system gives them (allocate_frame_memory): the first touch of each 4 KiB page
// costs a fault, and the faults of the walk's buffers took a tenth of the time of a file of small
// frames here.
constexpr std::size_t WALK_MEMORY_BYTES = std::size_t{2} << 20U;

// The memory of a walk for `threads` threads, and the records of the slots within the window.
struct SlotBuffers {
  unsigned threads = 1;
  FrameVector<std::uint16_t> memory;
  std::vector<SlotRecord> records = std::vector<SlotRecord>(SLOT_WINDOW);
};

// The thread's memory: empty when the walk has none.
std::span<std::uint16_t> thread_memory(SlotBuffers& buffers, unsigned thread) {
  if (buffers.memory.empty()) {
    return {};
  }
  return std::span(buffers.memory).subspan(thread * THREAD_VALUES, THREAD_VALUES);
}

std::span<std::uint16_t> slot_data(SlotBuffers& buffers, unsigned thread) {
  const std::span<std::uint16_t> memory = thread_memory(buffers, thread);
  return memory.first(std::min(memory.size(), SLOT_BYTES / 2));
}

std::span<std::uint16_t> widening_values(SlotBuffers& buffers, unsigned thread) {
  const std::span<std::uint16_t> memory = thread_memory(buffers, thread);
  return memory.subspan(std::min(memory.size(), SLOT_BYTES / 2));
}

// The threads of the run policy, fewer when memory allows no more; without memory the one thread
// has none to read into, which makes the first frame with pixel data unreadable.
SlotBuffers make_buffers() {
  SlotBuffers buffers;
  const RunPolicy policy =
      run_policy({usable_cores(), static_cast<std::int64_t>(SLOT_BYTES),
                  static_cast<std::int64_t>(THREAD_VALUES * 2), BATCH_BYTES, STATS_THREADS});
  for (unsigned threads = policy.threads; threads > 0; --threads) {
    const std::size_t values =
        std::max(std::size_t{threads} * THREAD_VALUES, WALK_MEMORY_BYTES / 2);
    if (try_resize(buffers.memory, static_cast<std::int64_t>(values))) {
      buffers.threads = threads;
      return buffers;
    }
  }
  return buffers;
}

// Adds a piece's tally to that of the frame before it.
void add_tally(ValueTally& frame, const ValueTally& piece) {
  frame.count += piece.count;
  frame.min = std::min(frame.min, piece.min);
  frame.max = std::max(frame.max, piece.max);
  frame.sum += piece.sum;
  frame.sum_squares += piece.sum_squares;
  frame.zeros += piece.zeros;
  frame.saturated += piece.saturated;
}

// The statistics of the frames reported so far, the tally of the frame the last slot left
// unfinished, and whether a frame could not be read.
struct SlotReport {
  const OddThresholds& thresholds;
  const std::function<void(const FrameStats&)>& each_frame;
  SequenceStats& result;
  ValueTally frame;
};

void report_slot(SlotReport& report, const SlotRecord& slot) {
  if (report.result.unreadable) {
    return;
  }
  const std::uint64_t tallied = slot.unread.value_or(slot.frames);
  for (std::uint64_t frame = 0; frame < tallied; ++frame) {
    add_tally(report.frame, slot.tallies[frame]);
    if (slot.ends_frame) {
      const FrameStats stats =
          stats_of(slot.first + frame + 1, std::exchange(report.frame, ValueTally{}));
      add_frame_stats(report.result, stats, report.thresholds);
      report.each_frame(stats);
    }
  }
  if (slot.unread) {
    report.result.unreadable = slot.first + *slot.unread + 1;
  }
}

// Tallies the index's whole frames in order into result; a frame whose data cannot be read ends
// the walk as unreadable.
void tally_frames(const ByteSource& source, const FrameIndex& index, SlotReport& report) {
  SlotBuffers buffers = make_buffers();
  SlotCursor cursor;
  // Set when a frame could not be read: no more slots are read.
  std::atomic<bool> unread{false};
  const auto record_of = [&buffers](std::uint64_t item) -> SlotRecord& {
    return buffers.records[ring_slot(item, SLOT_WINDOW)];
  };
  OrderedWork work;
  work.read = [&](std::uint64_t item, unsigned /*thread*/) {
    return !unread.load() && plan_slot(index, cursor, record_of(item)) ? ItemRead::READ
                                                                       : ItemRead::STOPPED;
  };
  work.write = [&](std::uint64_t item, unsigned thread, WriteTurn /*turn*/) {
    SlotRecord& slot = record_of(item);
    tally_slot(source, index.encoding, slot, slot_data(buffers, thread),
               widening_values(buffers, thread));
    if (slot.unread) {
      unread.store(true);
    }
    return ItemWrite::WRITTEN;
  };
  work.report = [&](std::uint64_t item, ItemOutcome /*outcome*/) {
    report_slot(report, record_of(item));
  };
  // A slot's tally always ends as written, even when a frame could not be read (the report ends
  // the walk there), so nothing is undone or read again.
  work.undo = [](std::uint64_t /*item*/) {};
  work.rewind = [](std::uint64_t /*item*/) {};
  static_cast<void>(run_ordered(UINT64_MAX, buffers.threads, SLOT_WINDOW, 1, work));
}

}  // namespace

SequenceStats walk_frame_stats(FrameWalk& walk, const OddThresholds& thresholds,
                               const std::function<void(const FrameStats&)>& each_frame) {
  SequenceStats result;
  const std::optional<ByteSource> source = stream_source(walk.stream);
  if (!source) {
    result.unreadable = 1;
    return result;
  }
  FrameIndex index;
  const SourceStatus indexed = index_frames(*source, IndexWalk::GUESSING, index);
  walk.first_shape = index.shape;
  reserve_frame_stats(result, index.frames);
  SlotReport report{thresholds, each_frame, result, {}};
  tally_frames(*source, index, report);
  if (!result.unreadable) {
    // An index cut short for want of memory ends the walk at the frame it could not take.
    if (indexed == SourceStatus::NO_MEMORY) {
      result.unreadable = index.frames + 1;
    } else {
      result.damage = index.end;
    }
  }
  finish_sequence_stats(result, thresholds);
  return result;
}
