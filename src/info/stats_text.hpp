// --stats as a person reads it (a table and a summary) and as a spreadsheet reads it (CSV).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "companion/frame_stats.hpp"
#include "his/his_header.hpp"

[[nodiscard]] std::string stats_table_heading();
[[nodiscard]] std::string stats_line(const FrameStats& stats);

// After the table: the frames and their shape (from the first frame's, when there is one), the
// range and spread of the means, the thresholds, the damage, and the count of odd frames; then a
// line for each odd frame with its reason, handed to `take` one at a time: a file of thousands of
// odd frames made one text of megabytes, whose pages cost more than its printing.
[[nodiscard]] std::string stats_summary_text(const SequenceStats& stats,
                                             const std::optional<FrameShape>& shape,
                                             const OddThresholds& thresholds);
void each_odd_frame_line(const SequenceStats& stats, const OddThresholds& thresholds,
                         const std::function<void(const std::string&)>& take);

// The CSV header row and one row per frame; the summary is not part of it, so that every row is a
// frame (the exit status tells whether one stands out).
[[nodiscard]] std::string stats_csv_heading();
[[nodiscard]] std::string stats_csv_row(const FrameStats& stats);
