// --stats --json: one document, written a frame at a time.
#pragma once

#include <optional>
#include <string>

#include "companion/frame_stats.hpp"
#include "info/report_json.hpp"

// The keys known before the frames: the file and the thresholds.
[[nodiscard]] Json stats_head_json(const std::string& path, const OddThresholds& thresholds);

[[nodiscard]] Json frame_stats_json(const FrameStats& stats);

// The keys after the frames: the frames' shape, the spread of the means, the odd frames, the
// damage (a list, empty for none) and the exit status.
[[nodiscard]] Json stats_tail_json(const SequenceStats& stats,
                                   const std::optional<FrameShape>& shape, int status);
