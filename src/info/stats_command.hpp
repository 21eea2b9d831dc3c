// quorvel-info --stats: every frame's statistics as they are read, then the frames that stand out.
#pragma once

#include <string>

#include "his/frame_walk.hpp"
#include "info/frame_stats.hpp"

enum class StatsFormat : std::uint8_t { TEXT, JSON, CSV };

// INFO_FAILED when the file could not be read; INFO_FOUND for damage, no frames or an odd frame;
// INFO_CLEAN otherwise.
[[nodiscard]] int stats_status(const SequenceStats& stats);

// Prints the statistics of the walk's frames in format; returns the exit status.
[[nodiscard]] int run_stats(FrameWalk& walk, const std::string& file, StatsFormat format,
                            const OddThresholds& thresholds);
