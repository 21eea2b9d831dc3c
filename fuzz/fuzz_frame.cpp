// Fuzz target: the first-frame probe, the frame reader and the header walk over arbitrary bytes.
// Each reads its own stream over the same bytes in memory; the walk must find exactly the frames
// the reader reads whole, and the damage that ends it must be the reader's fault, as the split run,
// which places its frames by the walk, says it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "his/frame_reader.hpp"
#include "his/frame_walk.hpp"
#include "his/head_probe.hpp"
#include "image/unpack.hpp"

namespace {

HeadResult probe(std::vector<std::uint8_t>& bytes, HIS_Header& header) {
  const FilePtr stream = memory_stream(bytes);
  FrameFault fault;
  const HeadResult result = read_his_head(stream.get(), header, fault);
  FUZZ_CHECK((result == HEAD_OK) == (fault.status == FrameStatus::WHOLE));
  return result;
}

// Every frame read whole gives exactly width x height values and keeps its whole comment.
void check_frame(SplitState& state, const HIS_Header& header, std::vector<std::uint16_t>& values) {
  FUZZ_CHECK(header.comment.size() == static_cast<std::size_t>(comment_length(header)) + 1);
  const HeaderCheck check = check_frame_header(header, state.first_shape);
  FUZZ_CHECK(check.status == FrameStatus::WHOLE);
  const FrameShape shape = frame_shape(header);
  values.resize(static_cast<std::size_t>(pixel_count(shape)));
  const std::span<const std::uint16_t> produced =
      unpack_frame(check.encoding, state.data16, state.data12, values);
  FUZZ_CHECK(static_cast<std::int64_t>(produced.size()) == pixel_count(shape));
}

// What a walk of the headers found: its whole frames, and the frame that ended it (none when the
// input ends right after a whole frame).
struct Walked {
  std::uint64_t frames = 0;
  std::optional<WalkedFrame> end;
};

// Every frame the walk returns lies in the input and only the last may be other than whole.
Walked walk_headers(std::vector<std::uint8_t>& bytes) {
  Walked walked;
  if (bytes.empty()) {
    return walked;
  }
  const FilePtr stream = memory_stream(bytes);
  std::optional<FrameWalk> walk = start_walk(stream.get());
  FUZZ_CHECK(walk.has_value());
  std::int64_t next_offset = 0;
  while (const std::optional<WalkedFrame> frame = walk_next(*walk)) {
    FUZZ_CHECK(frame->offset == next_offset);
    FUZZ_CHECK(frame->offset + frame->bytes_to_end == static_cast<std::int64_t>(bytes.size()));
    FUZZ_CHECK(frame->status != FrameStatus::READ_ERROR);
    if (frame->status == FrameStatus::WHOLE) {
      FUZZ_CHECK(frame->size >= static_cast<std::int64_t>(HIS_HEADER_SIZE));
      FUZZ_CHECK(frame->size <= frame->bytes_to_end);
      next_offset += frame->size;
    } else {
      walked.end = frame;
      FUZZ_CHECK(!walk_next(*walk).has_value());
    }
  }
  walked.frames = walk->frames_whole;
  return walked;
}

bool same_fault(const FrameFault& a, const FrameFault& b) {
  return a.status == b.status && a.number == b.number && a.units_read == b.units_read &&
         std::string(a.field.name != nullptr ? a.field.name : "") ==
             std::string(b.field.name != nullptr ? b.field.name : "") &&
         a.field.value == b.field.value && a.field.first_value == b.field.first_value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  const Walked walked = walk_headers(bytes);
  HIS_Header header;
  if (probe(bytes, header) != HEAD_OK) {
    FUZZ_CHECK(header.comment.empty());
    FUZZ_CHECK(walked.frames == 0);
    return 0;
  }
  FUZZ_CHECK(header.comment.size() == static_cast<std::size_t>(comment_length(header)) + 1);
  FUZZ_CHECK(header.comment.back() == '\0');

  SplitState state;
  state.first_shape = frame_shape(header);
  state.read_count = read_units(state.first_shape);
  state.in_file = memory_stream(bytes);
  // The inputs are small, and the buffer never exceeds them.
  FUZZ_CHECK(size_read_buffer(state, read_buffer_units(state, header)));

  // A frame read whole takes at least its 64 header bytes, so the loop ends with the input.
  std::vector<std::uint16_t> values;
  FrameFault fault;
  while (read_his_frame(state, header, fault) != 0) {
    FUZZ_CHECK(state.frames_read * HIS_HEADER_SIZE <= size);
    check_frame(state, header, values);
  }
  FUZZ_CHECK(state.in_file == nullptr);
  FUZZ_CHECK(fault.status != FrameStatus::WHOLE && fault.number == state.frames_read + 1);
  FUZZ_CHECK(walked.frames == state.frames_read);
  FUZZ_CHECK(same_fault(reader_fault_at(walked.end, walked.frames + 1), fault));
  return 0;
}
