// The walk of --stats: pixel data taken in slots of a few frames or a piece of one, each slot's
// values widened and tallied by one thread while they are in its cache, and the frames reported in
// order. On two cores the threads take slots in turn: the frames' headers are walked, and small
// frames read through the stream, in the turn; a large frame's pieces are read at their offsets
// by the thread that tallies them, side by side with the other's.
#include <algorithm>
#include <array>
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
#include "platform/positional_read.hpp"

namespace {

// Values widened per chunk, so that they are summed while still in the cache: 128 KiB of values
// from 96 KiB of packed 12-bit data.
constexpr std::int64_t CHUNK_VALUES = std::int64_t{1} << 16U;
constexpr std::int64_t CHUNK_PACKED_BYTES = CHUNK_VALUES / 2 * 3;

// Bytes of pixel data a slot holds: at least the stream's buffer (STATS_READ_BUFFER), so that a
// large frame is read into place, not copied through the buffer. Of 64 KiB to 512 KiB and one to
// four slots a turn, 256 KiB and one were the fastest here.
constexpr std::size_t SLOT_BYTES = std::size_t{1} << 18U;
// Slots taken ahead of the first not yet reported; each thread takes one slot a turn.
constexpr std::size_t SLOT_WINDOW = 8;
// Each piece starts at a multiple of this, so that its values are aligned.
constexpr std::size_t PIECE_ALIGNMENT = 64;

// Consecutive pixel data of one frame within a slot, and its tally once the slot is tallied.
struct PixelPiece {
  std::uint64_t frame = 0;
  Encoding encoding = Encoding::BITS16;
  std::size_t begin = 0;  // in bytes, a multiple of PIECE_ALIGNMENT
  std::size_t bytes = 0;
  bool ends_frame = false;
  // Where the piece is in the file, when the thread that tallies it reads it.
  std::optional<std::int64_t> file_offset;
  ValueTally tally;
};

// Frames taken in the turn without their headers being read: as many as the slot holds of the
// size of the last frame taken, which is what a file of equal frames has at the walk's position.
// The thread that tallies them reads them and checks their headers.
struct FrameGuess {
  FrameWalk start;  // the walk before them
  std::uint64_t frames = 0;
  std::int64_t frame_size = 0;
};

// The pieces of the frames that follow the previous slot (a frame has at most one piece in a
// slot), and how the walk ended when it ended within this slot.
struct SlotRecord {
  std::vector<PixelPiece> pieces;
  // Set when the slot's frames were guessed; their pieces are placed once the guess is checked.
  std::optional<FrameGuess> guess;
  bool last = false;
  std::optional<WalkedFrame> damage;
  std::optional<std::uint64_t> unreadable;
  // The first piece that could not be read at its offset: the walk ends before its frame.
  std::optional<std::size_t> unread_piece;
  // In the slot that takes the walk's first frame: the frames of its size that the file holds
  // from it on, for which the statistics make room at once.
  std::uint64_t frames_ahead = 0;
};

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

// Where the reading of pixel data stands: the frame being read, when a slot filled up within it.
struct SlotReader {
  FrameWalk& walk;
  // Reads at offsets, when the system gives them: the pieces of frames of at least
  // STATS_READ_BUFFER bytes of pixel data (the stream's buffer holds no more than a piece of
  // them), and blocks of small frames.
  const std::optional<PositionalFile>& positional;
  bool ended = false;  // with the last slot
  bool first_taken = false;
  std::optional<WalkedFrame> frame;
  std::int64_t done = 0;  // of its pixel data bytes
  // The size of the last frame taken, and whether the frames ahead may be guessed to be of it.
  std::int64_t last_size = 0;
  bool guessing = true;
};

// The bytes of a piece that fit in room: a 12-bit piece holds whole triplets unless it ends the
// frame.
std::size_t piece_bytes(Encoding encoding, std::int64_t rest, std::size_t room) {
  if (static_cast<std::uint64_t>(rest) <= room) {
    return static_cast<std::size_t>(rest);
  }
  return encoding == Encoding::BITS12 ? room / 3 * 3 : room / 2 * 2;
}

// Reads the frame's next piece into the slot; false when the slot is full (or, empty, has no
// memory: the frame is then unreadable) or the read failed, which ends the slot.
bool read_piece(SlotReader& reader, SlotRecord& slot, std::span<std::uint16_t> data,
                std::size_t& used) {
  const WalkedFrame& frame = *reader.frame;
  const std::int64_t rest = pixel_data_bytes(frame_shape(frame.header)) - reader.done;
  const std::size_t capacity = data.size() * 2;
  const std::size_t begin =
      std::min(capacity, (used + PIECE_ALIGNMENT - 1) / PIECE_ALIGNMENT * PIECE_ALIGNMENT);
  const std::size_t bytes = piece_bytes(frame.encoding, rest, capacity - begin);
  if (bytes == 0 && rest > 0) {
    if (slot.pieces.empty()) {
      slot.unreadable = frame.number;
      slot.last = true;
    }
    return false;
  }
  std::optional<std::int64_t> file_offset;
  if (reader.positional && rest + reader.done >= static_cast<std::int64_t>(STATS_READ_BUFFER)) {
    file_offset = pixel_data_offset(frame) + reader.done;
  } else if (!read_pixel_bytes(reader.walk, frame, reader.done,
                               std::as_writable_bytes(data).subspan(begin, bytes))) {
    slot.unreadable = frame.number;
    slot.last = true;
    return false;
  }
  reader.done += static_cast<std::int64_t>(bytes);
  const bool ends_frame = reader.done == pixel_data_bytes(frame_shape(frame.header));
  slot.pieces.push_back({frame.number, frame.encoding, begin, bytes, ends_frame, file_offset, {}});
  used = begin + bytes;
  if (ends_frame) {
    reader.frame.reset();
  }
  return true;
}

// Takes the walk's next frame as the one to read; false, ending the slot, at the end of the walk
// or at damage.
bool take_frame(SlotReader& reader, SlotRecord& slot, std::optional<WalkedFrame> frame) {
  reader.frame = std::move(frame);
  reader.done = 0;
  if (!reader.frame) {
    slot.last = true;
    return false;
  }
  if (reader.frame->status != FrameStatus::WHOLE) {
    slot.damage = reader.frame;
    slot.last = true;
    return false;
  }
  if (!std::exchange(reader.first_taken, true)) {
    slot.frames_ahead = static_cast<std::uint64_t>((reader.walk.file_size - reader.frame->offset) /
                                                   reader.frame->size);
  }
  reader.last_size = reader.frame->size;
  return true;
}

// Whether the frames ahead are small enough to be taken a block at a time: those of the first
// frame's shape, with less pixel data than the stream's buffer.
bool small_frames_ahead(const SlotReader& reader) {
  const std::optional<FrameShape>& shape = reader.walk.first_shape;
  return reader.positional && shape &&
         pixel_data_bytes(*shape) < static_cast<std::int64_t>(STATS_READ_BUFFER);
}

// How taking a block ended: the slot is full or the walk ended in it; a frame was met that lies
// partly beyond it (reader.frame, to be read in pieces); or nothing was taken, and the stream is
// to be used instead.
enum class BlockEnd : std::uint8_t { SLOT_ENDED, FRAME_OPEN, NOTHING_TAKEN };

// Reads the file from the walk's position into the rest of the slot at once and takes every frame
// that lies whole in it as a piece where it lies, its header walked from the slot. Small frames so
// cost one read a block, not a read through the stream's buffer and a copy apiece.
BlockEnd take_block(SlotReader& reader, SlotRecord& slot, std::span<std::uint16_t> data,
                    std::size_t& used) {
  FrameWalk& walk = reader.walk;
  const std::size_t base = used;
  const std::span<std::byte> block = std::as_writable_bytes(data).subspan(base).first(
      static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(data.size() * 2 - base), walk.file_size - walk.position)));
  const std::int64_t block_start = walk.position;
  if (!read_at(*reader.positional, block_start, block)) {
    // The stream's walk meets whatever stopped the read, and reports it as ever.
    return BlockEnd::NOTHING_TAKEN;
  }
  for (;;) {
    if (walk.position >= walk.file_size) {
      static_cast<void>(take_frame(reader, slot, walk_next(walk)));
      return BlockEnd::SLOT_ENDED;
    }
    const auto start = static_cast<std::size_t>(walk.position - block_start);
    if (start + header_bytes_present(walk) > block.size()) {
      used = base + start;
      return slot.pieces.empty() ? BlockEnd::NOTHING_TAKEN : BlockEnd::SLOT_ENDED;
    }
    const FrameWalk before = walk;
    if (!take_frame(reader, slot, walk_next_in(walk, block.subspan(start)))) {
      return BlockEnd::SLOT_ENDED;
    }
    const WalkedFrame& frame = *reader.frame;
    if (start + static_cast<std::size_t>(frame.size) > block.size()) {
      used = base + start;
      if (reader.guessing && !slot.pieces.empty()) {
        // The frame is left to the next slot, which then starts at a frame and may guess.
        walk = before;
        reader.frame.reset();
        return BlockEnd::SLOT_ENDED;
      }
      return BlockEnd::FRAME_OPEN;
    }
    const auto pixels_at = static_cast<std::size_t>(pixel_data_offset(frame) - block_start);
    const auto bytes = static_cast<std::size_t>(pixel_data_bytes(frame_shape(frame.header)));
    slot.pieces.push_back(
        {frame.number, frame.encoding, base + pixels_at, bytes, true, std::nullopt, {}});
    reader.frame.reset();
  }
}

// Whether the last of `frames` frames guessed is where the guess puts it and of the size guessed,
// which one header read in the turn tells: a frame of another size before it (as where a counter
// in the comments gains a digit) moves it, so that a guess that would fail is seldom taken.
bool last_guess_holds(const SlotReader& reader, std::uint64_t frames) {
  FrameWalk walk = reader.walk;
  walk.position += static_cast<std::int64_t>(frames - 1) * reader.last_size;
  walk.frames_whole += frames - 1;
  std::array<std::byte, HIS_HEADER_SIZE> head{};
  if (!read_at(*reader.positional, walk.position, head)) {
    return false;
  }
  const std::optional<WalkedFrame> frame = walk_next_in(walk, head);
  return frame && frame->status == FrameStatus::WHOLE && frame->size == reader.last_size;
}

// Takes as many frames of the last one's size as the slot holds and the file has room for,
// without reading them: the walk moves past them as it would past so many WHOLE frames of that
// size. False, with nothing taken, when there is no room for one.
bool guess_frames(SlotReader& reader, SlotRecord& slot, std::span<std::uint16_t> data) {
  FrameWalk& walk = reader.walk;
  if (!reader.guessing || reader.frame || !reader.first_taken || !small_frames_ahead(reader) ||
      walk.ended) {
    return false;
  }
  const auto frames = static_cast<std::uint64_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(data.size() * 2) / reader.last_size,
                             (walk.file_size - walk.position) / reader.last_size));
  if (frames == 0 || !last_guess_holds(reader, frames)) {
    return false;
  }
  slot.guess = FrameGuess{walk, frames, reader.last_size};
  walk.position += static_cast<std::int64_t>(frames) * reader.last_size;
  walk.frames_whole += frames;
  // At the end of the file the walk ends, as walk_next would end it.
  slot.last = walk.position == walk.file_size;
  walk.ended = slot.last;
  return true;
}

// Reads the guessed frames into the slot and checks each header as the walk would: the guess
// holds when every frame is WHOLE and of the size guessed, and each becomes a piece where it lies.
bool check_guess(SlotRecord& slot, std::span<std::uint16_t> data,
                 const PositionalFile& positional) {
  const FrameGuess& guess = *slot.guess;
  const std::span<std::byte> block = std::as_writable_bytes(data).first(
      static_cast<std::size_t>(static_cast<std::int64_t>(guess.frames) * guess.frame_size));
  if (!read_at(positional, guess.start.position, block)) {
    return false;
  }
  FrameWalk walk = guess.start;
  slot.pieces.reserve(static_cast<std::size_t>(guess.frames));
  for (std::size_t start = 0; start < block.size();
       start += static_cast<std::size_t>(guess.frame_size)) {
    const std::optional<WalkedFrame> frame = walk_next_in(walk, block.subspan(start));
    if (!frame || frame->status != FrameStatus::WHOLE || frame->size != guess.frame_size) {
      return false;
    }
    const auto pixels_at =
        static_cast<std::size_t>(pixel_data_offset(*frame) - guess.start.position);
    const auto bytes = static_cast<std::size_t>(pixel_data_bytes(frame_shape(frame->header)));
    slot.pieces.push_back(
        {frame->number, frame->encoding, pixels_at, bytes, true, std::nullopt, {}});
  }
  return true;
}

// Fills the slot with the pixel data that follows, up to its end, the walk's end or a failure.
void fill_slot(SlotReader& reader, SlotRecord& slot, std::span<std::uint16_t> data) {
  slot = SlotRecord{};
  if (guess_frames(reader, slot, data)) {
    return;
  }
  std::size_t used = 0;
  for (;;) {
    if (!reader.frame) {
      const BlockEnd block = small_frames_ahead(reader) ? take_block(reader, slot, data, used)
                                                        : BlockEnd::NOTHING_TAKEN;
      if (block == BlockEnd::SLOT_ENDED ||
          (block == BlockEnd::NOTHING_TAKEN && !take_frame(reader, slot, walk_next(reader.walk)))) {
        return;
      }
    }
    if (!read_piece(reader, slot, data, used)) {
      return;
    }
  }
}

// Values of memory per thread: a slot of pixel data, then values to widen 12-bit data into.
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

// Two threads when there are cores for them, one when memory allows no more; without memory the
// one thread has none to read into, which makes the first frame with pixel data unreadable.
SlotBuffers make_buffers() {
  SlotBuffers buffers;
  for (unsigned threads = std::min(usable_cores(), 2U); threads > 0; --threads) {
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

// Reads the pieces of the slot that are read at their offsets, and tallies every piece; after one
// that cannot be read it tallies no more, and the slot ends there.
void tally_slot(SlotRecord& slot, std::span<std::uint16_t> data,
                const std::optional<PositionalFile>& positional, std::span<std::uint16_t> values) {
  for (std::size_t index = 0; index < slot.pieces.size(); ++index) {
    PixelPiece& piece = slot.pieces[index];
    if (piece.file_offset &&
        !read_at(*positional, *piece.file_offset,
                 std::as_writable_bytes(data).subspan(piece.begin, piece.bytes))) {
      slot.unread_piece = index;
      return;
    }
    tally_data(piece.tally, piece.encoding, data, piece.begin, piece.bytes, values);
  }
}

// The statistics of the frames reported so far, the tally of the frame the last slot left
// unfinished, and whether the walk has ended.
struct SlotReport {
  const OddThresholds& thresholds;
  const std::function<void(const FrameStats&)>& each_frame;
  SequenceStats& result;
  ValueTally frame;
  bool ended = false;
};

void report_slot(SlotReport& report, const SlotRecord& slot) {
  if (report.ended) {
    return;
  }
  if (slot.frames_ahead > 0) {
    reserve_frame_stats(report.result, slot.frames_ahead);
  }
  const std::size_t tallied = slot.unread_piece.value_or(slot.pieces.size());
  for (const PixelPiece& piece : std::span(slot.pieces).first(tallied)) {
    add_tally(report.frame, piece.tally);
    if (piece.ends_frame) {
      const FrameStats stats = stats_of(piece.frame, std::exchange(report.frame, ValueTally{}));
      add_frame_stats(report.result, stats, report.thresholds);
      report.each_frame(stats);
    }
  }
  report.result.damage = slot.damage;
  report.result.unreadable = slot.unread_piece ? slot.pieces[tallied].frame : slot.unreadable;
  report.ended = slot.last || slot.unread_piece;
}

}  // namespace

SequenceStats walk_frame_stats(FrameWalk& walk, const OddThresholds& thresholds,
                               const std::function<void(const FrameStats&)>& each_frame) {
  SequenceStats result;
  SlotBuffers buffers = make_buffers();
  const std::optional<PositionalFile> positional = open_positional(walk.stream);
  SlotReader reader{walk, positional, false, false, std::nullopt, 0, 0, true};
  // Set when a piece could not be read at its offset: no more slots are read.
  std::atomic<bool> unread{false};
  SlotReport report{thresholds, each_frame, result, {}};
  const auto record_of = [&buffers](std::uint64_t item) -> SlotRecord& {
    return buffers.records[ring_slot(item, SLOT_WINDOW)];
  };
  OrderedWork work;
  work.read = [&](std::uint64_t item, unsigned thread) {
    if (reader.ended || unread.load()) {
      return ItemRead::STOPPED;
    }
    SlotRecord& slot = record_of(item);
    fill_slot(reader, slot, slot_data(buffers, thread));
    reader.ended = slot.last;
    return ItemRead::READ;
  };
  work.write = [&](std::uint64_t item, unsigned thread, WriteTurn turn) {
    SlotRecord& slot = record_of(item);
    if (slot.guess && !check_guess(slot, slot_data(buffers, thread), *positional)) {
      if (turn == WriteTurn::AHEAD) {
        return ItemWrite::NEEDS_TURN;
      }
      // In its turn no other slot is being taken: the walk goes back to where the guess began and
      // reads the headers from there on, as it would have without guessing.
      reader.walk = slot.guess->start;
      reader.frame.reset();
      reader.guessing = false;
      fill_slot(reader, slot, slot_data(buffers, thread));
      reader.ended = slot.last;
    }
    tally_slot(slot, slot_data(buffers, thread), positional, widening_values(buffers, thread));
    if (slot.unread_piece) {
      unread.store(true);
    }
    return ItemWrite::WRITTEN;
  };
  work.report = [&](std::uint64_t item, ItemOutcome /*outcome*/) {
    report_slot(report, record_of(item));
  };
  // A slot's tally always ends as written, even when a piece could not be read (the report ends the
  // walk there), so nothing is undone. A slot whose guess failed is taken again in its turn from
  // where the guess began, and the walk goes on from there: the slots after it need no rewinding.
  work.undo = [](std::uint64_t /*item*/) {};
  work.rewind = [](std::uint64_t /*item*/) {};
  static_cast<void>(run_ordered(UINT64_MAX, buffers.threads, SLOT_WINDOW, 1, work));
  finish_sequence_stats(result, thresholds);
  return result;
}
