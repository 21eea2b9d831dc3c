// quorvel-info --stats: every frame's statistics as they are read, then the frames that stand out.
#pragma once

#include <optional>
#include <string>

#include "companion/frame_stats.hpp"
#include "his/frame_walk.hpp"

enum class StatsFormat : std::uint8_t { TEXT, JSON, CSV };

// INFO_FAILED when the file could not be read; INFO_FOUND for damage, no frames or an odd frame;
// INFO_CLEAN otherwise.
[[nodiscard]] int stats_status(const SequenceStats& stats);

// What --stats and --plot ask for: the statistics printed in a format, or (without --stats) only
// their summary; and the plot's file, when one is asked for.
struct StatsRequest {
  std::optional<StatsFormat> format;
  std::string plot;
  OddThresholds thresholds;
};

// Prints the statistics of the walk's frames and draws their plot as asked; returns the exit
// status: that of the statistics, or INFO_FAILED when the plot could not be written.
[[nodiscard]] int run_stats(FrameWalk& walk, const std::string& file, const StatsRequest& request);
