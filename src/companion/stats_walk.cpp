// The walk of --stats: pixel data taken in slots of a few frames or a piece of one, each slot's
// values widened and tallied by one thread while they are in its cache, and the frames reported in
// order. On two cores the threads take slots in turn: in the turn the frame index's walk takes a
// step into the slot's memory, and the small frames whole in the block it read are tallied from
// there, so that they are read once; frames it only placed are read at their offsets after the
// turn, by the thread that tallies them, side by side with the other's.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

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

// Pixel data of one frame within a slot's data: the whole frame's, or a piece of a large one.
struct PixelPiece {
  std::size_t begin = 0;  // in bytes from the start of the slot's data
  std::size_t bytes = 0;
};

// A slot: the pixel data of consecutive frames from `first`, a piece each, or one piece of a large
// frame (which ends the frame or not). Either they were read with the headers the index walked,
// or they are read at block_offset when the slot is tallied: block_bytes from there, each piece
// `begin` bytes after it.
struct SlotRecord {
  std::uint64_t first = 0;  // the index's frame number, from 0
  Encoding encoding = Encoding::BITS16;
  std::vector<PixelPiece> pieces;
  bool ends_frame = true;
  std::optional<std::int64_t> block_offset;
  std::int64_t block_bytes = 0;
  // In the slot of the first frame: the frames of its size that the file holds from it on, for
  // which the statistics make room at once.
  std::uint64_t frames_ahead = 0;
  // One tally per piece, once the slot is tallied.
  std::vector<ValueTally> tallies;
  // The first piece whose data could not be read or had no memory: the pieces before it are
  // tallied, the walk ends at its frame.
  std::optional<std::size_t> unread;
};

// What the slots are planned from, in turn: the index as far as its walk has come, and the next
// frame to take with how much of its pixel data a piece took already.
struct SlotPlanner {
  const ByteSource& source;
  FrameIndex index;
  GuessingWalk walk;
  std::uint64_t frame = 0;
  std::int64_t done = 0;
  bool first_planned = false;
};

// The bytes of a piece that fit in room: a 12-bit piece holds whole triplets unless it ends the
// frame.
std::int64_t piece_bytes(Encoding encoding, std::int64_t rest, std::int64_t room) {
  if (rest <= room) {
    return rest;
  }
  return encoding == Encoding::BITS12 ? room / 3 * 3 : room / 2 * 2;
}

bool add_piece(SlotRecord& slot, std::int64_t begin, std::int64_t bytes) {
  try {
    slot.pieces.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(bytes)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Takes the frames from the planner's on whose pixel data lie whole in the block its walk's last
// step read; false when there is none.
bool take_read_frames(SlotPlanner& planner, SlotRecord& slot, const StepBlock& read) {
  const std::int64_t block_end = read.offset + static_cast<std::int64_t>(read.bytes);
  for (; planner.frame < planner.index.frames; ++planner.frame) {
    const FramePlace place = *frame_place(planner.index, planner.frame);
    if (place.pixel_offset + place.pixel_bytes > block_end ||
        !add_piece(slot, place.pixel_offset - read.offset, place.pixel_bytes)) {
      break;
    }
  }
  return !slot.pieces.empty();
}

// Plans frames the index placed whose data are still to be read: as many frames of the next one's
// run as SLOT_BYTES hold, or the next piece of a frame whose pixel data alone are more.
void plan_block(SlotPlanner& planner, SlotRecord& slot) {
  const FrameIndex& index = planner.index;
  const FramePlace place = *frame_place(index, planner.frame);
  const auto room = static_cast<std::int64_t>(SLOT_BYTES);
  if (planner.done == 0 && place.pixel_bytes <= room) {
    const FrameRun& run = *frame_run(index, planner.frame);
    const std::uint64_t frames =
        std::min(1 + static_cast<std::uint64_t>((room - place.pixel_bytes) / run.stride),
                 run.first + run.count - planner.frame);
    slot.block_offset = place.pixel_offset;
    slot.block_bytes = static_cast<std::int64_t>(frames - 1) * run.stride + place.pixel_bytes;
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
      if (!add_piece(slot, static_cast<std::int64_t>(frame) * run.stride, place.pixel_bytes)) {
        slot.unread = slot.pieces.size();
        return;
      }
      ++planner.frame;
    }
    return;
  }
  const std::int64_t rest = place.pixel_bytes - planner.done;
  const std::int64_t bytes = piece_bytes(index.encoding, rest, room);
  slot.block_offset = place.pixel_offset + planner.done;
  slot.block_bytes = bytes;
  slot.ends_frame = bytes == rest;
  if (!add_piece(slot, 0, bytes)) {
    slot.unread = 0;
    return;
  }
  planner.done += bytes;
  if (slot.ends_frame) {
    ++planner.frame;
    planner.done = 0;
  }
}

// Gives the slot the encoding of the frames and, the first slot, the number of frames to make room
// for.
bool finish_plan(SlotPlanner& planner, SlotRecord& slot) {
  const FrameIndex& index = planner.index;
  slot.encoding = index.encoding;
  slot.frames_ahead = 0;
  if (!std::exchange(planner.first_planned, true)) {
    const FrameRun& run = index.runs.front();
    slot.frames_ahead = static_cast<std::uint64_t>((index.file_size - run.offset) / run.stride);
  }
  return true;
}

// Plans the next slot: when every frame indexed so far is taken, the index's walk takes a step
// into the slot's data, and the frames that lie whole in the block it read are taken as they lie.
// False when every frame is taken and the walk has ended.
bool plan_slot(SlotPlanner& planner, SlotRecord& slot, std::span<std::uint16_t> data) {
  slot.pieces.clear();
  slot.ends_frame = true;
  slot.block_offset.reset();
  slot.unread.reset();
  slot.first = planner.frame;
  if (planner.frame == planner.index.frames) {
    StepBlock read;
    if (!index_step(planner.source, planner.walk, planner.index, std::as_writable_bytes(data),
                    read)) {
      return false;
    }
    if (planner.frame == planner.index.frames) {
      return false;
    }
    if (take_read_frames(planner, slot, read)) {
      return finish_plan(planner, slot);
    }
  }
  plan_block(planner, slot);
  return finish_plan(planner, slot);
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

// Reads the slot's block, unless its walk read it, and tallies each piece where it lies. When the
// block cannot be read (or held), each piece is read and tallied by itself, so that the walk ends
// at the very frame that fails, after tallying the ones before it.
void tally_slot(const ByteSource& source, SlotRecord& slot, std::span<std::uint16_t> data,
                std::span<std::uint16_t> values) {
  const std::size_t tallied = slot.unread.value_or(slot.pieces.size());
  if (!try_resize(slot.tallies, 0) ||
      !try_resize(slot.tallies, static_cast<std::int64_t>(tallied))) {
    slot.unread = 0;
    return;
  }
  if (!slot.block_offset || read_into(source, *slot.block_offset, slot.block_bytes, data)) {
    for (std::size_t piece = 0; piece < tallied; ++piece) {
      const PixelPiece& at = slot.pieces[piece];
      tally_data(slot.tallies[piece], slot.encoding, data, at.begin, at.bytes, values);
    }
    return;
  }
  for (std::size_t piece = 0; piece < tallied; ++piece) {
    const PixelPiece& at = slot.pieces[piece];
    if (!read_into(source, *slot.block_offset + static_cast<std::int64_t>(at.begin),
                   static_cast<std::int64_t>(at.bytes), data)) {
      slot.unread = piece;
      return;
    }
    tally_data(slot.tallies[piece], slot.encoding, data, 0, at.bytes, values);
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
  if (slot.frames_ahead > 0) {
    reserve_frame_stats(report.result, slot.frames_ahead);
  }
  const std::size_t tallied = slot.unread.value_or(slot.pieces.size());
  for (std::size_t piece = 0; piece < tallied; ++piece) {
    add_tally(report.frame, slot.tallies[piece]);
    if (slot.ends_frame) {
      const FrameStats stats =
          stats_of(slot.first + piece + 1, std::exchange(report.frame, ValueTally{}));
      add_frame_stats(report.result, stats, report.thresholds);
      report.each_frame(stats);
    }
  }
  if (slot.unread) {
    report.result.unreadable = slot.first + *slot.unread + 1;
  }
}

// Indexes the frames and tallies them in order into the report, a slot at a time; a frame whose
// data cannot be read ends the walk as unreadable.
void tally_frames(SlotPlanner& planner, SlotReport& report) {
  SlotBuffers buffers = make_buffers();
  // Set when a frame could not be read: no more slots are read.
  std::atomic<bool> unread{false};
  const auto record_of = [&buffers](std::uint64_t item) -> SlotRecord& {
    return buffers.records[ring_slot(item, SLOT_WINDOW)];
  };
  OrderedWork work;
  work.read = [&](std::uint64_t item, unsigned thread) {
    return !unread.load() && plan_slot(planner, record_of(item), slot_data(buffers, thread))
               ? ItemRead::READ
               : ItemRead::STOPPED;
  };
  work.write = [&](std::uint64_t item, unsigned thread, WriteTurn /*turn*/) {
    SlotRecord& slot = record_of(item);
    tally_slot(planner.source, slot, slot_data(buffers, thread), widening_values(buffers, thread));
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
  SlotPlanner planner{*source, {}, {}, 0, 0, false};
  planner.walk = start_guessing_walk(*source, planner.index);
  SlotReport report{thresholds, each_frame, result, {}};
  tally_frames(planner, report);
  walk.first_shape = planner.index.shape;
  if (!result.unreadable) {
    // An index cut short for want of memory ends the walk at the frame it could not take.
    if (planner.walk.status == SourceStatus::NO_MEMORY) {
      result.unreadable = planner.index.frames + 1;
    } else {
      result.damage = planner.index.end;
    }
  }
  finish_sequence_stats(result, thresholds);
  return result;
}
