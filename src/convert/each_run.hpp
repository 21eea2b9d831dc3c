// A single-page TIFF per frame, in the place quorvel gives the frame's image: LLL/raw/aP.tif.
#pragma once

#include <cstdint>
#include <optional>

#include "convert/convert_job.hpp"
#include "convert/source_frames.hpp"

struct EachLayout {
  std::uint32_t partnum = 0;
  std::uint32_t loopnum = 0;  // not 0
  bool make_folders = false;  // make the loop folders that are missing
};

// The survey of the file's frames, told as survey_source tells it, by indexing them into `indexed`
// for write_each to read; nullopt, having said why on standard error, when the file cannot be read
// at offsets or the index has no memory.
[[nodiscard]] std::optional<SourceSurvey> survey_indexed(const ConvertJob& job,
                                                         IndexedInput& indexed);

// Checks (or makes) the loop folders of the job's frames. Returns CONVERT_DONE, or CONVERT_FAILED
// having said on standard error which one is missing or could not be made.
[[nodiscard]] int prepare_loop_folders(const ConvertJob& job, const EachLayout& layout);

// Writes the job's frames (job.indexed by survey_indexed), each into its own TIFF, on every core.
// Each file is written beside its name and takes it once whole, in frame order, so that after a
// failure or an interruption the files before it are there and none after it. Returns CONVERT_DONE,
// or CONVERT_FAILED having said why on standard error.
[[nodiscard]] int write_each(const ConvertJob& job, const EachLayout& layout);
