// What a conversion does, as the command line and the survey of the file decided it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "convert/tiff_file.hpp"
#include "his/frame_walk.hpp"
#include "his/his_header.hpp"
#include "source/byte_source.hpp"
#include "source/frame_index.hpp"

// Exit statuses, as quorvel-info's.
inline constexpr int CONVERT_DONE = 0;    // every frame asked for was converted
inline constexpr int CONVERT_FOUND = 1;   // damage or a count mismatch: not every frame converted
inline constexpr int CONVERT_FAILED = 2;  // a usage error, or the file or an output cannot be used
// Never a status the process ends with: the run was interrupted, and main ends the process as the
// platform reports the interruption (end_as_interrupted), once every output is closed or removed.
inline constexpr int CONVERT_INTERRUPTED = -2;

// The same region of every frame, in pixels from its top left corner.
struct FrameCrop {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The HIS file as the frame source reads it: its bytes at their offsets, and its frames indexed.
struct IndexedInput {
  ByteSource bytes;
  FrameIndex index;
};

// The frames converted are `count` pages in file order from frame `first` on, `taken` frames out
// of every `period`: a block of loops out of each part of a hyperstack (`taken` of LOOPNUM), or
// every frame of a range (1 of 1).
struct ConvertJob {
  std::FILE* input = nullptr;  // the HIS file, open
  // Its frames, where the survey indexed them (--each), which are then read through the index.
  const IndexedInput* indexed = nullptr;
  std::string file;         // its name, for messages
  std::uint64_t first = 1;  // the first frame converted, from 1
  std::uint64_t count = 0;  // pages, each of a whole frame
  std::uint64_t period = 1;
  std::uint64_t taken = 1;
  FrameShape shape{};  // of every frame
  std::optional<FrameCrop> crop;
  Compression compression = Compression::NONE;
  bool bigtiff = false;  // a stack as BigTIFF, whatever its size
};

// The number of the frame that page `page` (from 0) of the job holds.
[[nodiscard]] std::uint64_t frame_of_page(const ConvertJob& job, std::uint64_t page);

// The job's pages whose frames are among frames 1 to `frames`.
[[nodiscard]] std::uint64_t pages_within(const ConvertJob& job, std::uint64_t frames);

// The size of the pages of frames of this shape: the frames' own, or the crop's.
[[nodiscard]] FrameShape page_shape(const FrameShape& shape, const std::optional<FrameCrop>& crop);

// Why a TIFF could not be written: the system's words for errno, or libtiff's when the system
// reported nothing.
[[nodiscard]] std::string write_failure_text(int error);

// Says on standard error that the frames of the file have no pixels, which no TIFF page can hold.
void print_no_pixels(const std::string& file, const FrameShape& shape);

// "quorvel-convert: cannot read FILE at offset N", as a line and on standard error.
[[nodiscard]] std::string read_failure_text(const ConvertJob& job, std::int64_t offset);
void print_read_failure(const ConvertJob& job, std::int64_t offset);

// The line that says there was no memory for the frames of the job.
[[nodiscard]] std::string no_memory_text(const ConvertJob& job);
