/*
 * Serves runs of small frames from memory, so that one read of the file covers many of them. A
 * caller asks block_end how far a block may reach, fills it with read_frame_block, then takes
 * frames out with take_block_frame while block_holds says they are there. Frames are found by
 * arithmetic on the run's stride, which is why a block never crosses into another run.
 */
#include "source/frame_block.hpp"

#include <algorithm>
#include <cstring>

#include "platform/buffer.hpp"
#include "source/frame_values.hpp"

std::uint64_t block_end(const FrameIndex& index, std::uint64_t first, std::uint64_t end,
                        std::int64_t max_bytes) {
  const FrameRun& run = *frame_run(index, first);
  // With a stride of 1000 and max_bytes of 4500, 4 frames fit, so a block from frame 10 ends at 14
  // at the latest.
  const auto fitting =
      static_cast<std::uint64_t>(std::max<std::int64_t>(max_bytes / run.stride, 1));
  return std::min({end, run.first + run.count, first + fitting});
}

SourceStatus read_frame_block(const ByteSource& source, const FrameIndex& index,
                              std::uint64_t first, std::uint64_t end, FrameBlock& block) {
  // Emptied before anything can fail, so that block_holds refuses every frame after an error, even
  // if the bytes were partly overwritten.
  block.count = 0;
  const FrameRun* run = frame_run(index, first);
  if (run == nullptr || end <= first || end > run->first + run->count) {
    return SourceStatus::NO_SUCH_FRAME;
  }
  const std::int64_t bytes = static_cast<std::int64_t>(end - first) * run->stride;
  // The buffer only grows, so it may be longer than the frames now in it; count, not its size,
  // bounds them.
  if (static_cast<std::int64_t>(block.bytes.size()) < bytes && !try_resize(block.bytes, bytes)) {
    return SourceStatus::NO_MEMORY;
  }
  const std::int64_t offset = frame_place(index, first)->header_offset;
  if (!read_source(
          source, offset,
          std::as_writable_bytes(std::span(block.bytes).first(static_cast<std::size_t>(bytes))))) {
    return SourceStatus::READ_ERROR;
  }
  block.first = first;
  block.count = end - first;
  block.offset = offset;
  block.stride = run->stride;
  return SourceStatus::OK;
}

bool block_holds(const FrameBlock& block, std::uint64_t frame) {
  // The first test keeps the unsigned subtraction from wrapping.
  return frame >= block.first && frame - block.first < block.count;
}

SourceStatus take_block_frame(const FrameIndex& index, const FrameBlock& block, std::uint64_t frame,
                              HIS_Header& header, std::span<std::byte> data) {
  const std::optional<FramePlace> place = frame_place(index, frame);
  if (!place || !block_holds(block, frame)) {
    return SourceStatus::NO_SUCH_FRAME;
  }
  if (static_cast<std::uint64_t>(place->pixel_bytes) != data.size()) {
    return SourceStatus::BUFFER_SIZE;
  }
  const std::span<const std::uint8_t> bytes =
      std::span(block.bytes)
          .subspan(static_cast<std::size_t>(place->header_offset - block.offset),
                   static_cast<std::size_t>(block.stride));
  // No comment of an earlier frame is left behind when the header proves changed.
  header.comment.clear();
  std::memcpy(header.bytes.data(), bytes.data(), HIS_HEADER_SIZE);
  if (!header_fits_place(index, *place, header)) {
    return SourceStatus::CHANGED;
  }
  const auto comment = static_cast<std::size_t>(place->comment_length);
  if (!try_resize(header.comment, place->comment_length + 1)) {
    return SourceStatus::NO_MEMORY;
  }
  std::memcpy(header.comment.data(), bytes.subspan(HIS_HEADER_SIZE).data(), comment);
  header.comment.back() = '\0';
  if (!data.empty()) {
    std::memcpy(data.data(), bytes.subspan(HIS_HEADER_SIZE + comment).data(), data.size());
  }
  return SourceStatus::OK;
}
