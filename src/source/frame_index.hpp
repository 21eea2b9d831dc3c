// The frames of a HIS file, found by walking their headers once and kept as runs of frames of one
// size, so that any frame is placed at once and a file of many frames costs little memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "his/frame_walk.hpp"
#include "his/his_header.hpp"
#include "source/byte_source.hpp"
#include "source/source_status.hpp"

// Whole frames of one size, one after the other: a file of equal frames is one run, and a comment
// that changes its length starts another.
struct FrameRun {
  std::uint64_t first = 0;  // the run's first frame, counting from 0
  std::uint64_t count = 0;
  std::int64_t offset = 0;  // of the first frame's header in the file
  std::int64_t stride = 0;  // bytes of each frame: header, comment and pixel data
};

struct FrameIndex {
  std::int64_t file_size = 0;
  // Whole frames from the start of the file, as the header walk counts them.
  std::uint64_t frames = 0;
  // The first frame's, which every whole frame shares; nullopt when there is no whole frame.
  std::optional<FrameShape> shape;
  Encoding encoding = Encoding::BITS16;
  std::vector<FrameRun> runs;
  // The frame that ended the walk, when it was not whole (cut, not a frame, another shape, stray
  // bytes, unreadable), with its number, offset and status as the header walk gives them; nullopt
  // when the file ends right after its last whole frame, or holds no byte.
  std::optional<WalkedFrame> end;
};

// How the headers are read. PLAIN: each by itself at its offset. GUESSING: the next frames are
// taken to be of the last one's size, and as many of them as a block holds are read in one go and
// walked in memory (a frame of another size only ends the block early); where one frame of that
// size fills most of a block, its header alone is read. Both find the same frames and damage.
enum class IndexWalk : std::uint8_t { PLAIN, GUESSING };

// Walks the headers of source from its start. OK with the index made, damage or not; NO_MEMORY
// when the index or the walk's block cannot be had. A read that fails ends the walk with a frame
// of status READ_ERROR at its place.
[[nodiscard]] SourceStatus index_frames(const ByteSource& source, IndexWalk walk,
                                        FrameIndex& index);

// Keeps the index's whole frames before `frame` (counting from 0) and walks the headers again from
// there, over source as it is now: a file that grew or changed since the index was made is indexed
// as a walk of it from its start would index it, provided the frames kept are still there. Returns
// as index_frames does.
[[nodiscard]] SourceStatus index_again_from(const ByteSource& source, IndexWalk walk,
                                            std::uint64_t frame, FrameIndex& index);

// The guessing walk taken a step at a time, for a reader that wants the frames' bytes too: each
// step reads the block at the walk's position into the caller's memory (as many frames of the
// last one's size as it holds), or the next header alone where fewer than two fit, and adds the
// frames whose headers it walked to the index. index_frames(GUESSING) is these steps over a block
// of its own; a reader that tallies the frames it is handed so reads them once.
struct GuessingWalk {
  FrameWalk walk;
  bool ended = false;
  // Once ended: OK, or NO_MEMORY when the index could not grow.
  SourceStatus status = SourceStatus::OK;
};

// Where a step's block lies in the file: bytes is 0 when no block was read (a header alone, or a
// block that could not be read and left its header to be read alone).
struct StepBlock {
  std::int64_t offset = 0;
  std::size_t bytes = 0;
};

// A walk from the start of source, with index emptied for it.
[[nodiscard]] GuessingWalk start_guessing_walk(const ByteSource& source, FrameIndex& index);

// Takes one step; false, doing nothing, once the walk has ended. Every step adds a frame to the
// index or ends the walk.
[[nodiscard]] bool index_step(const ByteSource& source, GuessingWalk& walk, FrameIndex& index,
                              std::span<std::byte> block, StepBlock& read);

// Where a whole frame lies: its header, comment and pixel data.
struct FramePlace {
  std::int64_t header_offset = 0;
  std::int64_t pixel_offset = 0;
  std::int64_t comment_length = 0;
  std::int64_t pixel_bytes = 0;
};

// The run that holds frame (from 0), or null when it is not one of the index's whole frames.
[[nodiscard]] const FrameRun* frame_run(const FrameIndex& index, std::uint64_t frame);

// The place of frame (from 0), or nullopt when it is not one of the index's whole frames.
[[nodiscard]] std::optional<FramePlace> frame_place(const FrameIndex& index, std::uint64_t frame);
