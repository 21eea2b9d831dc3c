// One multi-page TIFF of the frames, a page per frame in file order.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "convert/convert_job.hpp"
#include "convert/source_frames.hpp"

struct StackOutput {
  std::string name;         // UTF-8
  std::string description;  // the first page's ImageDescription (ImageJ's metadata); or none
  TiffFormat format = TiffFormat::CLASSIC;
};

// Writes the job's frames, which the survey found whole, as ImageJ lays out a stack: every page's
// directory first, then the pixels of all pages in one block. The stack is written beside its
// name until it is whole. Returns CONVERT_DONE, or CONVERT_FAILED having said why on standard
// error and left the name as it was.
[[nodiscard]] int write_stack(const ConvertJob& job, const StackOutput& output);

// What becomes of a stack once the frames are read: nullopt keeps it, a status drops it (having
// said why). It is told what the pass found, as survey_source tells it for the frames walked.
using StackVerdict = std::function<std::optional<int>(const SourceSurvey& seen)>;

// What a stack written in one pass holds.
struct StackWritten {
  std::uint64_t pages = 0;
  FrameShape shape{};
  TiffFormat format = TiffFormat::CLASSIC;
};

// Writes the frames from job.first on, at most job.count of them, in one pass that reads each
// frame once: a page (its directory after its pixels) as each frame is read, until the count is
// reached or the walk ends. The verdict then keeps or drops the stack. Returns CONVERT_DONE, the
// verdict's status, or CONVERT_FAILED having said why.
[[nodiscard]] int write_stack_in_one_pass(const ConvertJob& job, const std::string& name,
                                          const StackVerdict& verdict, StackWritten& written);
