// A HIS file as the Python module sees it: its frame index, made once when it is opened, and the
// reads of its frames, headers, damage and statistics. Plain records and statuses, no Python: the
// bindings (module.cpp) turn them into arrays and exceptions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "companion/frame_stats.hpp"
#include "his/his_header.hpp"
#include "source/bulk_read.hpp"
#include "source/byte_source.hpp"
#include "source/frame_index.hpp"
#include "source/frame_values.hpp"

struct OpenedHis {
  std::string path;
  SourceFile file;
  FrameIndex index;
};

enum class OpenOutcome : std::uint8_t {
  OK,
  CANNOT_OPEN,  // the file cannot be opened for reading
  NOT_A_FILE,   // a pipe, FIFO or device
  NOT_HIS,      // empty, or its first bytes are not those of a frame header
  READ_ERROR,
  NO_MEMORY,
};

// Opens path and walks its headers once, guessing that each frame has the size of the last.
[[nodiscard]] OpenOutcome open_his(const std::string& path, OpenedHis& his);

// Height and width of every frame: the first frame's, or of the header that ended the walk when
// no frame is whole and the file holds it; 0 x 0 otherwise.
struct FrameSize {
  std::int64_t height = 0;
  std::int64_t width = 0;
};
[[nodiscard]] FrameSize frame_size(const FrameIndex& index);

// The encoding of the whole frames, or of the frame that ended the walk when none is whole (a
// frame cut in its comment or pixel data has one); 16-bit when nothing tells.
[[nodiscard]] Encoding file_encoding(const FrameIndex& index);

// A whole frame's header, comment and place.
struct FrameHeader {
  HIS_Header header;
  FramePlace place;
};
[[nodiscard]] SourceStatus read_header(const OpenedHis& his, std::uint64_t frame,
                                       FrameHeader& header);

// What ended the walk before the end of the file, as quorvel-info says it.
struct Damage {
  std::uint64_t index = 0;  // the frame's place in the file, from 0: the whole frames before it
  std::int64_t offset = 0;
  std::string kind;   // "cut_pixels", "bad_magic", ...
  std::string words;  // "cut in its pixel data: 52 of its 136 bytes missing"
};
[[nodiscard]] Damage damage_at(const WalkedFrame& frame);
[[nodiscard]] std::optional<Damage> damage_of(const FrameIndex& index);

// Reads rows of the frames (from 0) into values, a frame after another, on every core.
[[nodiscard]] BulkResult read_values(const OpenedHis& his, std::span<const std::uint64_t> frames,
                                     RowRange rows, std::span<std::uint16_t> values);

// The outcome of quorvel's count check: the file's image_count (that of its first frame) against
// partnum x loopnum, both multiplied in 32 bits as quorvel does.
struct CountCheck {
  bool same = false;
  std::int32_t image_count = 0;  // as quorvel prints them
  std::int32_t shots = 0;
};
[[nodiscard]] CountCheck check_count(const HIS_Header& first, std::int64_t partnum,
                                     std::int64_t loopnum);

// Whether the frames lie at one stride from the first one's: one frame size and one comment
// length throughout (a memory map can then step over the headers).
[[nodiscard]] std::optional<std::int64_t> common_stride(const FrameIndex& index);

// quorvel-info --stats of the file, by the same walk: each whole frame's statistics in frame
// order, and the sequence's. nullopt when the file cannot be opened again or has no memory.
struct FileStats {
  std::vector<FrameStats> frames;
  SequenceStats sequence;
};
[[nodiscard]] std::optional<FileStats> file_stats(const std::string& path,
                                                  const OddThresholds& thresholds);
