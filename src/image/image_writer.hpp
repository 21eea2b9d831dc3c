// Writing the single-frame images.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "his/his_header.hpp"
#include "platform/output_file.hpp"

// The image header: "IM", no comment, the source's width, height and offsets bit for bit, 16-bit
// type, bytes 14 to 63 zero.
[[nodiscard]] HeaderBytes make_output_header(const HIS_Header& source);

// How an image is opened. In its turn, that is when the images of all frames before it are written
// and no later one is begun, it is opened as the name asks: created or truncated, through a
// symbolic link, into a FIFO or a device. Ahead of its turn it is opened only where that reaches no
// other name and nothing outside the one file (see open_plain_file), so that it can be removed
// again should an earlier frame fail.
enum class ImageOpen : std::uint8_t { IN_TURN, AHEAD };

// What failed in a write: opening the file in its turn, writing the header, writing the values
// (value_count of them), or finishing the file. The caller says it in its own words, in the order
// of the frames, whichever thread wrote them.
enum class ImageFault : std::uint8_t { NONE, OPEN, HEADER, VALUES, FINISH };

// What a write leaves for its caller: what failed, whether the file was opened ahead of its turn
// (created or truncated; identity is then the file's), and whether an image to be written ahead
// has to wait for its turn instead (nothing was opened then, and nothing failed).
struct WriteLog {
  ImageFault fault = ImageFault::NONE;
  std::uint64_t value_count = 0;  // of the frame whose values were not all written
  bool opened_ahead = false;
  bool needs_turn = false;
  FileIdentity identity;
};

// Writes the image of one frame: the header from source, then values (file byte order). Returns
// false after leaving what failed in log; a file whose write failed stays with what reached it.
// stream_buffer (kept by the
// caller for many images) becomes the file's stdio buffer in place of the small default one, so
// that a small image reaches the file in one write; an empty one leaves the default.
[[nodiscard]] bool write_img_file(const std::string& name, const HIS_Header& source,
                                  std::span<const std::uint16_t> values,
                                  std::span<char> stream_buffer, WriteLog& log,
                                  ImageOpen open = ImageOpen::IN_TURN);

// Writes the image of a 12-bit frame as write_img_file does, widening packed a part at a time into
// chunk (kept by the caller): the values go to the file while they are still in the cache, and no
// buffer of a whole frame's values is needed. stream_buffer must hold more than the 64 header
// bytes, chunk an even number of values, at least 2. A chunk of the frame's values or of
// (stream_buffer.size() - 64) / 2 of them, whichever is fewer, lets stdio copy no part but the
// first.
[[nodiscard]] bool write_img_file_12bit(const std::string& name, const HIS_Header& source,
                                        std::span<const std::uint8_t> packed,
                                        std::span<char> stream_buffer,
                                        std::span<std::uint16_t> chunk, WriteLog& log,
                                        ImageOpen open = ImageOpen::IN_TURN);
