// The walk of --stats: every frame's values tallied chunk by chunk, while they are in the cache.
#include <algorithm>
#include <bit>
#include <cstddef>

#include "image/unpack.hpp"
#include "info/frame_stats.hpp"
#include "platform/buffer.hpp"

namespace {

// Values widened and tallied per chunk, so that they are summed while still in the cache: 128 KiB
// of values from 96 KiB of packed 12-bit data or 128 KiB of 16-bit data. Each chunk is at least
// as large as the stream's buffer (STATS_READ_BUFFER), so that it is read into place, not copied
// through the buffer.
constexpr std::int64_t CHUNK_VALUES = std::int64_t{1} << 16U;
constexpr std::int64_t CHUNK_PACKED_BYTES = CHUNK_VALUES / 2 * 3;

// Pixel data as read: 16-bit values, or packed 12-bit data in their bytes.
using PixelData = std::vector<std::uint16_t>;

// Values arrive in file byte order; a big-endian machine turns them into its numbers.
void to_native_numbers(std::span<std::uint16_t> values) {
  if constexpr (std::endian::native == std::endian::big) {
    std::transform(values.begin(), values.end(), values.begin(), from_file_order);
  }
}

// Tallies pixel data of the frame's encoding, widening 12-bit data a chunk at a time into values
// (CHUNK_VALUES long). A 12-bit piece must hold whole triplets unless it ends the frame.
void tally_data(ValueTally& tally, Encoding encoding, std::span<std::uint16_t> data,
                std::size_t bytes, std::span<std::uint16_t> values) {
  const std::uint16_t saturation = saturation_value(encoding);
  switch (encoding) {
    case Encoding::BITS16: {
      const std::span<std::uint16_t> words = data.first(bytes / 2);
      to_native_numbers(words);
      tally_values(tally, words, saturation);
      return;
    }
    case Encoding::BITS12: {
      const std::span<const std::uint8_t> packed(
          reinterpret_cast<const std::uint8_t*>(data.data()),  // NOLINT: the data's bytes
          bytes);
      for (std::size_t done = 0; done < packed.size();) {
        const std::size_t step =
            std::min(static_cast<std::size_t>(CHUNK_PACKED_BYTES), packed.size() - done);
        const std::span<std::uint16_t> widened = values.first(unpacked_count(step));
        unpack_12bit(packed.subspan(done, step), widened);
        to_native_numbers(widened);
        tally_values(tally, widened, saturation);
        done += step;
      }
      return;
    }
  }
}

// The frame's values chunk by chunk, each tallied as it is read; nullopt when its pixel data
// cannot be read.
std::optional<ValueTally> tally_in_chunks(const FrameWalk& walk, const WalkedFrame& frame,
                                          PixelData& chunk, std::vector<std::uint16_t>& values) {
  const std::int64_t bytes = pixel_data_bytes(frame_shape(frame.header));
  const std::int64_t step =
      frame.encoding == Encoding::BITS12 ? CHUNK_PACKED_BYTES : CHUNK_VALUES * 2;
  ValueTally tally;
  for (std::int64_t done = 0; done < bytes; done += step) {
    const auto piece = static_cast<std::size_t>(std::min(step, bytes - done));
    if (!read_pixel_bytes(walk, frame, done,
                          std::as_writable_bytes(std::span(chunk)).first(piece))) {
      return std::nullopt;
    }
    tally_data(tally, frame.encoding, chunk, piece, values);
  }
  return tally;
}

void walk_one_at_a_time(FrameWalk& walk, const OddThresholds& thresholds,
                        const std::function<void(const FrameStats&)>& each_frame,
                        SequenceStats& result) {
  PixelData chunk;
  std::vector<std::uint16_t> values;
  const bool buffered = try_resize(chunk, CHUNK_VALUES) && try_resize(values, CHUNK_VALUES);
  while (const std::optional<WalkedFrame> frame = walk_next(walk)) {
    if (frame->status != FrameStatus::WHOLE) {
      result.damage = frame;
      return;
    }
    const std::optional<ValueTally> tally =
        buffered ? tally_in_chunks(walk, *frame, chunk, values) : std::nullopt;
    if (!tally) {
      result.unreadable = frame->number;
      return;
    }
    const FrameStats stats = stats_of(frame->number, *tally);
    add_frame_stats(result, stats, thresholds);
    each_frame(stats);
  }
}

}  // namespace

SequenceStats walk_frame_stats(FrameWalk& walk, const OddThresholds& thresholds,
                               const std::function<void(const FrameStats&)>& each_frame) {
  SequenceStats result;
  walk_one_at_a_time(walk, thresholds, each_frame, result);
  finish_sequence_stats(result, thresholds);
  return result;
}
