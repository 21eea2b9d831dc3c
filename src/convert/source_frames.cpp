/*
 * Surveys a file's frames by their headers, then turns frames read into buffers into page tags and
 * 16-bit values. The buffers are sized for a shape before a frame is read into them, and
 * frame_values then gives a view of them that cropped_values can narrow. Those views point into
 * the buffers, so resizing or refilling them ends their use.
 */
#include "convert/source_frames.hpp"

#include <algorithm>
#include <cstring>

#include "image/unpack.hpp"
#include "platform/buffer.hpp"

namespace {

// Rounds up to whole 16-bit units, so that an odd last byte has room: 5 bytes take 3 units.
std::int64_t data_units(const FrameShape& shape) {
  return (pixel_data_bytes(shape) + 1) / 2;
}

}  // namespace

SourceSurvey survey_source(FrameWalk& walk) {
  SourceSurvey survey;
  while (std::optional<WalkedFrame> frame = walk_next(walk)) {
    // Taken before the status check, so that a damaged first frame still gives its count if its
    // header was read.
    if (frame->number == 1 && frame->header_read) {
      survey.image_count = image_count(frame->header);
    }
    if (frame->status != FrameStatus::WHOLE) {
      survey.damage = std::move(frame);
      break;
    }
    survey.comment_bytes += static_cast<std::uint64_t>(comment_length(frame->header));
  }
  survey.frames_whole = walk.frames_whole;
  survey.first_shape = walk.first_shape;
  return survey;
}

bool walk_to(FrameWalk& walk, std::uint64_t number) {
  // Stops with the frame before `number` consumed, so the next walk_next yields it: for 3 two
  // frames are walked, for 1 none.
  while (walk.frames_whole + 1 < number) {
    const std::optional<WalkedFrame> frame = walk_next(walk);
    if (!frame || frame->status != FrameStatus::WHOLE) {
      return false;
    }
  }
  return true;
}

bool size_frame_buffers(const FrameShape& shape, FrameBuffers& buffers, std::int64_t values) {
  // Only packed data need a second buffer; for 5 pixels it holds 6 values, or `values` if that is
  // fewer.
  const bool packed = encoding_of(shape.type) == Encoding::BITS12;
  // An even count, so that a frame widened a piece at a time may take all of them as one piece.
  const std::int64_t held = std::min((pixel_count(shape) + 1) / 2 * 2, values);
  return try_resize(buffers.data, data_units(shape)) &&
         try_resize(buffers.values, packed ? held : 0);
}

std::span<const std::uint8_t> packed_data(const WalkedFrame& frame, const FrameBuffers& buffers) {
  return {reinterpret_cast<const std::uint8_t*>(buffers.data.data()),  // NOLINT: its bytes
          static_cast<std::size_t>(pixel_data_bytes(frame_shape(frame.header)))};
}

// The 12-bit case needs room for every pixel, so buffers sized with a smaller `values` limit do
// not suit it; each call widens the data again.
std::span<std::uint16_t> frame_values(const WalkedFrame& frame, FrameBuffers& buffers) {
  const FrameShape shape = frame_shape(frame.header);
  const auto pixels = static_cast<std::size_t>(pixel_count(shape));
  switch (frame.encoding) {
    case Encoding::BITS16:
      return std::span(buffers.data).first(pixels);
    case Encoding::BITS12: {
      const std::span<std::uint16_t> values = std::span(buffers.values).first(pixels);
      unpack_12bit(packed_data(frame, buffers), values);
      return values;
    }
  }
  return {};
}

PageTags page_tags(const HIS_Header& header, const std::optional<FrameCrop>& crop) {
  PageTags tags;
  tags.width = static_cast<std::uint32_t>(width(header));
  tags.height = static_cast<std::uint32_t>(height(header));
  if (!header.comment.empty()) {
    tags.comment = header.comment.data();
  }
  tags.x_offset = load_le16(header.bytes, his_offset::X_OFFSET);
  tags.y_offset = load_le16(header.bytes, his_offset::Y_OFFSET);
  if (crop) {
    tags.width = crop->width;
    tags.height = crop->height;
    // Added to the header's own offsets: 100 with a crop at 20 gives 120.
    tags.x_offset += crop->x;
    tags.y_offset += crop->y;
  }
  return tags;
}

PageTags page_tags(const WalkedFrame& frame, const std::optional<FrameCrop>& crop) {
  return page_tags(frame.header, crop);
}

// Works in place and overwrites the frame's values, so a second crop of them would cut the wrong
// pixels. The crop must lie within the shape; nothing here checks it.
std::span<std::uint16_t> cropped_values(std::span<std::uint16_t> values, const FrameShape& shape,
                                        const std::optional<FrameCrop>& crop) {
  if (!crop) {
    return values;
  }
  const auto frame_width = static_cast<std::size_t>(shape.width);
  const std::size_t row = crop->width;
  // Each row moves towards the start, never past a row still to be moved.
  for (std::size_t r = 0; r < crop->height; ++r) {
    // In a frame 10 wide, a crop 4 wide at x 2, y 1 moves 12 to 0, then 22 to 4. Source and target
    // can overlap, hence memmove.
    const std::size_t from = (crop->y + r) * frame_width + crop->x;
    std::memmove(&values[r * row], &values[from], row * sizeof(std::uint16_t));
  }
  return values.first(row * crop->height);
}
