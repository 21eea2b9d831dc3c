// The summary and the frame table as a person reads them.
#pragma once

#include <string>

#include "his/frame_walk.hpp"
#include "info/report.hpp"

// The summary, one "name: value" line each: size, frames found, image_count and whether it
// matches, the first frame's encoding, geometry, sizes, offsets and comment, the partnum x loopnum
// pairs, and the damage.
[[nodiscard]] std::string summary_text(const FileReport& report);

// The heading of the frame table and one line per frame, in its columns.
[[nodiscard]] std::string frame_table_heading();
[[nodiscard]] std::string frame_line(const WalkedFrame& frame);
