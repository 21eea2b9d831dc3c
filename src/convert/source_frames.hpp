// The frames of the HIS file as the converter takes them: a walk over their headers first, then
// each frame's comment and pixels as 16-bit values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "convert/convert_job.hpp"
#include "convert/tiff_file.hpp"
#include "his/frame_walk.hpp"

// What the header walk found, before anything is written.
struct SourceSurvey {
  std::uint64_t frames_whole = 0;
  std::optional<WalkedFrame> damage;  // the first frame that is not whole
  std::optional<FrameShape> first_shape;
  std::optional<std::uint32_t> image_count;  // of the first header, when it was read
  std::uint64_t comment_bytes = 0;           // of the whole frames
};

[[nodiscard]] SourceSurvey survey_source(FrameWalk& walk);

// Moves a walk at the start of its file on to frame `number` (from 1), which the survey found
// whole, by walking the headers before it.
[[nodiscard]] bool walk_to(FrameWalk& walk, std::uint64_t number);

// A frame's pixel data and its values: 16-bit pixel data are their own values.
struct FrameBuffers {
  std::vector<std::uint16_t> data;    // pixel data as read (packed 12-bit data in its bytes)
  std::vector<std::uint16_t> values;  // 12-bit data widened
};

// Sizes the buffers for frames of the shape: values for all of a 12-bit frame's pixels (one more
// where their count is odd), or for at most `values` of them (an even number), which are widened a
// piece at a time. False when there is no memory for them.
[[nodiscard]] bool size_frame_buffers(const FrameShape& shape, FrameBuffers& buffers,
                                      std::int64_t values = INT64_MAX);

// The pixel data of a 12-bit frame read last into buffers, as the file packs them.
[[nodiscard]] std::span<const std::uint8_t> packed_data(const WalkedFrame& frame,
                                                        const FrameBuffers& buffers);

// The values of the frame read last into buffers, in file byte order (little-endian).
[[nodiscard]] std::span<std::uint16_t> frame_values(const WalkedFrame& frame,
                                                    FrameBuffers& buffers);

// The page of a frame whose header and comment have been read: its size, comment and offsets; cut
// to the crop, whose origin its offsets add.
[[nodiscard]] PageTags page_tags(const HIS_Header& header, const std::optional<FrameCrop>& crop);

[[nodiscard]] PageTags page_tags(const WalkedFrame& frame, const std::optional<FrameCrop>& crop);

// The values of the crop's region of a frame, moved to the start of its values.
[[nodiscard]] std::span<std::uint16_t> cropped_values(std::span<std::uint16_t> values,
                                                      const FrameShape& shape,
                                                      const std::optional<FrameCrop>& crop);
