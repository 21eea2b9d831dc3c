// Reading the frames of a HIS file one after the other.
#pragma once

#include <cstdint>
#include <vector>

#include "his/frame_walk.hpp"
#include "his/his_header.hpp"
#include "his/input_stream.hpp"
#include "platform/frame_buffer.hpp"

// The run-wide state of a split: the reopened input and the read buffer for the file's encoding.
struct SplitState {
  FilePtr in_file;
  // Units of pixel data per frame (see read_units), fixed by the first frame.
  std::int64_t read_count = 0;
  // The read buffer of the one encoding in use, which read_his_frame fills. The split run lends it
  // a frame's buffers for each read, as every thread keeps frames of its own. It holds read_count
  // units, or fewer when the file was too short for a whole frame: the read then fails anyway,
  // without having needed memory for all that the header declared.
  FrameVector<std::uint16_t> data16;
  FrameVector<std::uint8_t> data12;
  // Every frame must share the first frame's type, width and height: the buffers are sized for it.
  FrameShape first_shape{};
  std::uint64_t frames_read = 0;
};

// Reads the next frame's header and comment into header and its pixel data into the state's read
// buffer. Returns non-zero when the whole frame was read; on failure it has said why in fault,
// closed in_file and returns 0. A frame that fails check_frame_header against the first frame's
// shape is rejected before its comment is read.
[[nodiscard]] int read_his_frame(SplitState& state, HIS_Header& header, FrameFault& fault);

// The fault read_his_frame meets at frame `number` of a file whose header walk ended there with
// `end` (nullopt: the file ends right before it), for a reader that places the frames by the walk
// and has to say what the one-pass reader says: the same status, field and units read.
[[nodiscard]] FrameFault reader_fault_at(const std::optional<WalkedFrame>& end,
                                         std::uint64_t number);

// Units the read buffer needs: a whole frame, or only what the file still holds after the first
// header and comment when that is less, so that a file declaring a huge frame but ending early
// fails at its short read without needing memory for the declared size. A stream that cannot
// tell its length gets the whole frame. in_file must stand at the start of the file.
[[nodiscard]] std::int64_t read_buffer_units(const SplitState& state, const HIS_Header& first);

// read_buffer_units of a file of file_bytes bytes whose first header is first.
[[nodiscard]] std::int64_t units_held(const HIS_Header& first, std::int64_t file_bytes);

// Sizes the read buffer of the first frame's encoding to units; false when it cannot be allocated.
[[nodiscard]] bool size_read_buffer(SplitState& state, std::int64_t units);

// size_read_buffer for a reader that keeps its own pair of buffers: the one of the encoding of
// `first` gets `units` units, and a type that is not read gets none.
[[nodiscard]] bool size_pixel_buffer(FrameVector<std::uint16_t>& data16,
                                     FrameVector<std::uint8_t>& data12, const FrameShape& first,
                                     std::int64_t units);
