#include "source/frame_index.hpp"

#include <algorithm>
#include <array>
#include <new>

#include "platform/buffer.hpp"

namespace {

// Bytes of the file read at once by the guessing walk: small enough to stay in a core's cache
// while its headers are walked, large enough that a file of small frames costs few reads.
constexpr std::int64_t INDEX_BLOCK_BYTES = std::int64_t{256} << 10;
// Fewer guessed frames than this in a block, and only the next header is read: reading a large
// frame's pixel data to find the header after it costs more than a read of its own.
constexpr std::int64_t MIN_FRAMES_A_BLOCK = 2;

// A walk over source that goes on after the index's whole frames: from the file's start for an
// empty index.
FrameWalk walk_after(const ByteSource& source, const FrameIndex& index) {
  FrameWalk walk;
  walk.file_size = source.size;
  walk.frames_whole = index.frames;
  walk.first_shape = index.shape;
  if (!index.runs.empty()) {
    const FrameRun& last = index.runs.back();
    walk.position = last.offset + static_cast<std::int64_t>(last.count) * last.stride;
  }
  return walk;
}

// The frame where a read failed, as the header walk reports one it cannot read; the walk ends.
WalkedFrame unreadable_frame(FrameWalk& walk) {
  WalkedFrame frame;
  frame.number = walk.frames_whole + 1;
  frame.offset = walk.position;
  frame.bytes_to_end = walk.file_size - walk.position;
  frame.status = FrameStatus::READ_ERROR;
  walk.ended = true;
  return frame;
}

// Adds a whole frame to the last run when it has that run's size, else starts a run.
bool add_whole_frame(FrameIndex& index, const WalkedFrame& frame) {
  if (!index.runs.empty() && index.runs.back().stride == frame.size) {
    ++index.runs.back().count;
  } else {
    try {
      index.runs.push_back({index.frames, 1, frame.offset, frame.size});
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (index.frames == 0) {
    index.shape = frame_shape(frame.header);
    index.encoding = frame.encoding;
  }
  ++index.frames;
  return true;
}

// What a frame of the walk did to the index.
enum class Taken : std::uint8_t { WHOLE, ENDED, NO_MEMORY };

Taken take(FrameIndex& index, std::optional<WalkedFrame> frame) {
  if (!frame) {
    return Taken::ENDED;
  }
  if (frame->status != FrameStatus::WHOLE) {
    index.end = std::move(frame);
    return Taken::ENDED;
  }
  return add_whole_frame(index, *frame) ? Taken::WHOLE : Taken::NO_MEMORY;
}

SourceStatus status_of(Taken taken) {
  return taken == Taken::NO_MEMORY ? SourceStatus::NO_MEMORY : SourceStatus::OK;
}

// Reads the header at the walk's position (what the file holds of it) and walks it.
Taken take_next_header(const ByteSource& source, FrameWalk& walk, FrameIndex& index) {
  std::array<std::byte, HIS_HEADER_SIZE> head{};
  const std::span<std::byte> present = std::span(head).first(header_bytes_present(walk));
  if (!walk.ended && walk.position < walk.file_size &&
      !read_source(source, walk.position, present)) {
    return take(index, unreadable_frame(walk));
  }
  return take(index, walk_next_in(walk, head));
}

SourceStatus index_plain(const ByteSource& source, FrameIndex& index) {
  FrameWalk walk = walk_after(source, index);
  Taken taken = Taken::WHOLE;
  while ((taken = take_next_header(source, walk, index)) == Taken::WHOLE) {
  }
  return status_of(taken);
}

// Bytes the guessing walk reads at its position: as many frames of the last size as a block of
// `room` bytes holds, or none when fewer than MIN_FRAMES_A_BLOCK fit (or no frame is known yet),
// where the header alone is read.
std::int64_t guessed_block_bytes(const FrameWalk& walk, const FrameIndex& index,
                                 std::int64_t room) {
  if (index.runs.empty()) {
    return 0;
  }
  const std::int64_t size = index.runs.back().stride;
  const std::int64_t frames = room / size;
  if (frames < MIN_FRAMES_A_BLOCK) {
    return 0;
  }
  return std::min(frames * size, walk.file_size - walk.position);
}

// Walks every header that lies whole in the block read at the walk's position. A block that
// cannot be read (a file cut since it was measured) leaves the next header to be read alone, so
// that the walk fails where the plain one does.
Taken take_block(const ByteSource& source, FrameWalk& walk, FrameIndex& index,
                 std::span<std::byte> block, std::size_t& read) {
  const std::int64_t start = walk.position;
  if (!read_source(source, start, block)) {
    return take_next_header(source, walk, index);
  }
  read = block.size();
  Taken taken = Taken::WHOLE;
  while (taken == Taken::WHOLE && !walk.ended && walk.position < walk.file_size) {
    const auto at = static_cast<std::size_t>(walk.position - start);
    if (at + header_bytes_present(walk) > block.size()) {
      break;
    }
    taken = take(index, walk_next_in(walk, block.subspan(at)));
  }
  return taken;
}

// The guessing walk on from the end of the index's whole frames.
GuessingWalk guessing_walk_after(const ByteSource& source, const FrameIndex& index) {
  GuessingWalk walk;
  walk.walk = walk_after(source, index);
  walk.ended = walk.walk.position >= walk.walk.file_size;
  return walk;
}

SourceStatus index_guessing(const ByteSource& source, FrameIndex& index) {
  std::vector<std::byte> block;
  if (!try_resize(block, INDEX_BLOCK_BYTES)) {
    return SourceStatus::NO_MEMORY;
  }
  GuessingWalk walk = guessing_walk_after(source, index);
  StepBlock read;
  while (index_step(source, walk, index, block, read)) {
  }
  return walk.status;
}

// Walks on from the end of the index's whole frames.
SourceStatus walk_on(const ByteSource& source, IndexWalk walk, FrameIndex& index) {
  switch (walk) {
    case IndexWalk::PLAIN:
      return index_plain(source, index);
    case IndexWalk::GUESSING:
      return index_guessing(source, index);
  }
  return SourceStatus::OK;
}

// Keeps the index's first `kept` whole frames (all of them when it has fewer) and forgets the rest.
void keep_frames(FrameIndex& index, std::uint64_t kept) {
  kept = std::min(kept, index.frames);
  while (!index.runs.empty() && index.runs.back().first >= kept) {
    index.runs.pop_back();
  }
  if (!index.runs.empty()) {
    index.runs.back().count = kept - index.runs.back().first;
  }
  index.frames = kept;
  if (kept == 0) {
    index.shape.reset();
  }
  index.end.reset();
}

}  // namespace

SourceStatus index_frames(const ByteSource& source, IndexWalk walk, FrameIndex& index) {
  index = FrameIndex{};
  index.file_size = source.size;
  return walk_on(source, walk, index);
}

SourceStatus index_again_from(const ByteSource& source, IndexWalk walk, std::uint64_t frame,
                              FrameIndex& index) {
  keep_frames(index, frame);
  index.file_size = source.size;
  return walk_on(source, walk, index);
}

GuessingWalk start_guessing_walk(const ByteSource& source, FrameIndex& index) {
  index = FrameIndex{};
  index.file_size = source.size;
  return guessing_walk_after(source, index);
}

bool index_step(const ByteSource& source, GuessingWalk& walk, FrameIndex& index,
                std::span<std::byte> block, StepBlock& read) {
  if (walk.ended) {
    return false;
  }
  FrameWalk& headers = walk.walk;
  read = {headers.position, 0};
  const std::int64_t bytes =
      guessed_block_bytes(headers, index, static_cast<std::int64_t>(block.size()));
  const Taken taken = bytes == 0
                          ? take_next_header(source, headers, index)
                          : take_block(source, headers, index,
                                       block.first(static_cast<std::size_t>(bytes)), read.bytes);
  walk.status = status_of(taken);
  walk.ended = taken != Taken::WHOLE || headers.ended || headers.position >= headers.file_size;
  return true;
}

const FrameRun* frame_run(const FrameIndex& index, std::uint64_t frame) {
  if (frame >= index.frames) {
    return nullptr;
  }
  return &*std::prev(std::upper_bound(
      index.runs.begin(), index.runs.end(), frame,
      [](std::uint64_t number, const FrameRun& candidate) { return number < candidate.first; }));
}

std::optional<FramePlace> frame_place(const FrameIndex& index, std::uint64_t frame) {
  const FrameRun* run = frame_run(index, frame);
  if (run == nullptr || !index.shape) {
    return std::nullopt;
  }
  FramePlace place;
  place.header_offset = run->offset + static_cast<std::int64_t>(frame - run->first) * run->stride;
  place.pixel_bytes = pixel_data_bytes(*index.shape);
  place.comment_length =
      run->stride - static_cast<std::int64_t>(HIS_HEADER_SIZE) - place.pixel_bytes;
  place.pixel_offset =
      place.header_offset + static_cast<std::int64_t>(HIS_HEADER_SIZE) + place.comment_length;
  return place;
}
