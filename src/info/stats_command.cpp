#include "info/stats_command.hpp"

#include <cstdio>
#include <utility>

#include "info/report.hpp"
#include "info/stats_json.hpp"
#include "info/stats_text.hpp"
#include "platform/console_text.hpp"

namespace {

// Text for people: as the console shows it.
void print(const std::string& text) {
  print_console_text(stdout, text);
}

// Machine-read output is UTF-8 (JSON) or ASCII (CSV) wherever it goes.
void print_raw(const std::string& text) {
  std::fputs(text.c_str(), stdout);
}

SequenceStats print_text(FrameWalk& walk, const OddThresholds& thresholds) {
  print(stats_table_heading());
  SequenceStats stats =
      walk_frame_stats(walk, thresholds, [](const FrameStats& frame) { print(stats_line(frame)); });
  print("\n");
  print(stats_summary_text(stats, walk.first_shape, thresholds));
  return stats;
}

SequenceStats print_json(FrameWalk& walk, const std::string& file,
                         const OddThresholds& thresholds) {
  print_raw(json_text_open_frames(stats_head_json(file, thresholds)));
  bool first_item = true;
  SequenceStats stats = walk_frame_stats(walk, thresholds, [&first_item](const FrameStats& frame) {
    print_raw(json_list_item(frame_stats_json(frame), std::exchange(first_item, false)));
  });
  const Json tail = stats_tail_json(stats, walk.first_shape, stats_status(stats));
  print_raw(json_text_close_frames_then(tail, !first_item));
  return stats;
}

SequenceStats print_csv(FrameWalk& walk, const OddThresholds& thresholds) {
  print_raw(stats_csv_heading());
  return walk_frame_stats(walk, thresholds,
                          [](const FrameStats& frame) { print_raw(stats_csv_row(frame)); });
}

SequenceStats print_stats(FrameWalk& walk, const std::string& file, StatsFormat format,
                          const OddThresholds& thresholds) {
  switch (format) {
    case StatsFormat::TEXT:
      return print_text(walk, thresholds);
    case StatsFormat::JSON:
      return print_json(walk, file, thresholds);
    case StatsFormat::CSV:
      return print_csv(walk, thresholds);
  }
  return {};
}

}  // namespace

int stats_status(const SequenceStats& stats) {
  if (stats.unreadable || (stats.damage && stats.damage->status == FrameStatus::READ_ERROR)) {
    return INFO_FAILED;
  }
  return stats.frames > 0 && !stats.damage && stats.odd.empty() ? INFO_CLEAN : INFO_FOUND;
}

int run_stats(FrameWalk& walk, const std::string& file, StatsFormat format,
              const OddThresholds& thresholds) {
  const int status = stats_status(print_stats(walk, file, format, thresholds));
  if (status == INFO_FAILED) {
    print_console(stderr, "quorvel-info: cannot read %s\n", file.c_str());
  }
  return status;
}
