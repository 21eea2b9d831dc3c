// One multi-page TIFF of the frames, a page per frame in file order.
#pragma once

#include <string>

#include "convert/convert_job.hpp"

struct StackOutput {
  std::string name;         // UTF-8
  std::string description;  // the first page's ImageDescription (ImageJ's metadata); or none
  TiffFormat format = TiffFormat::CLASSIC;
};

// Writes the job's frames into the stack, beside its name until it is whole. Returns CONVERT_DONE,
// or CONVERT_FAILED having said why on standard error and left the name as it was.
[[nodiscard]] int write_stack(const ConvertJob& job, const StackOutput& output);
