// One large frame read on several threads: its rows cut into bands, a band a thread, so that a
// caller who asks for a single frame gets it at the speed of many.
#pragma once

#include <cstdint>
#include <span>

#include "source/byte_source.hpp"
#include "source/frame_index.hpp"
#include "source/frame_values.hpp"
#include "source/source_status.hpp"

// Bands below this many bytes of pixel data are not worth a thread's turn.
inline constexpr std::int64_t MIN_BAND_BYTES = std::int64_t{512} << 10;

// read_frame_values of rows of frame, on up to `threads` threads through the ordered run, the
// calling thread among them: the same values, the same statuses (the first band's failure).
[[nodiscard]] SourceStatus read_frame_in_bands(const ByteSource& source, const FrameIndex& index,
                                               std::uint64_t frame, RowRange rows,
                                               std::span<std::uint16_t> values, unsigned threads);
