#include "info/stats_command.hpp"

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "companion/program_message.hpp"
#include "info/plot.hpp"
#include "info/png_output.hpp"
#include "info/report.hpp"
#include "info/stats_json.hpp"
#include "info/stats_text.hpp"
#include "platform/console_text.hpp"

namespace {

// Text for people: as the console shows it.
void print(std::FILE* out, const std::string& text) {
  print_console_text(out, text);
}

// Machine-read output is UTF-8 (JSON) or ASCII (CSV) wherever it goes.
void print_raw(std::FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
}

// Each frame's record goes to the output, and to the plot when there is one.
using FrameSink = std::function<void(const FrameStats&)>;

FrameSink kept_too(FrameSink sink, std::vector<PlotFrame>* kept) {
  if (kept == nullptr) {
    return sink;
  }
  return [sink = std::move(sink), kept](const FrameStats& frame) {
    sink(frame);
    kept->push_back(plot_frame(frame));
  };
}

void print_summary_text(std::FILE* out, const SequenceStats& stats,
                        const std::optional<FrameShape>& shape, const OddThresholds& thresholds) {
  print(out, stats_summary_text(stats, shape, thresholds));
  each_odd_frame_line(stats, thresholds, [out](const std::string& line) { print(out, line); });
}

SequenceStats print_text(std::FILE* out, FrameWalk& walk, const OddThresholds& thresholds,
                         std::vector<PlotFrame>* kept) {
  print(out, stats_table_heading());
  SequenceStats stats = walk_frame_stats(
      walk, thresholds,
      kept_too([out](const FrameStats& frame) { print(out, stats_line(frame)); }, kept));
  print(out, "\n");
  print_summary_text(out, stats, walk.first_shape, thresholds);
  return stats;
}

SequenceStats print_summary(std::FILE* out, FrameWalk& walk, const OddThresholds& thresholds,
                            std::vector<PlotFrame>* kept) {
  SequenceStats stats =
      walk_frame_stats(walk, thresholds, kept_too([](const FrameStats& /*frame*/) {}, kept));
  print_summary_text(out, stats, walk.first_shape, thresholds);
  return stats;
}

SequenceStats print_json(std::FILE* out, FrameWalk& walk, const std::string& file,
                         const OddThresholds& thresholds, std::vector<PlotFrame>* kept) {
  print_raw(out, json_text_open_frames(stats_head_json(file, thresholds)));
  bool first_item = true;
  SequenceStats stats = walk_frame_stats(
      walk, thresholds,
      kept_too(
          [out, &first_item](const FrameStats& frame) {
            print_raw(out,
                      json_list_item(frame_stats_json(frame), std::exchange(first_item, false)));
          },
          kept));
  const Json tail = stats_tail_json(stats, walk.first_shape, stats_status(stats));
  print_raw(out, json_text_close_frames_then(tail, !first_item));
  return stats;
}

SequenceStats print_csv(std::FILE* out, FrameWalk& walk, const OddThresholds& thresholds,
                        std::vector<PlotFrame>* kept) {
  print_raw(out, stats_csv_heading());
  return walk_frame_stats(
      walk, thresholds,
      kept_too([out](const FrameStats& frame) { print_raw(out, stats_csv_row(frame)); }, kept));
}

// The statistics go where the lines about the plot go: standard error when the plot goes to
// standard output, which then holds the picture alone.
SequenceStats print_stats(FrameWalk& walk, const std::string& file, const StatsRequest& request,
                          std::vector<PlotFrame>* kept) {
  std::FILE* out = request.plot.empty() ? stdout : legend_stream(request.plot);
  if (!request.format) {
    return print_summary(out, walk, request.thresholds, kept);
  }
  switch (*request.format) {
    case StatsFormat::TEXT:
      return print_text(out, walk, request.thresholds, kept);
    case StatsFormat::JSON:
      return print_json(out, walk, file, request.thresholds, kept);
    case StatsFormat::CSV:
      return print_csv(out, walk, request.thresholds, kept);
  }
  return {};
}

// The value a frame's pixels reach at the most, the top of the plot's scale: that of the file's
// encoding, 16-bit when no frame was read.
std::uint16_t full_scale(const FrameWalk& walk) {
  const std::optional<Encoding> encoding =
      walk.first_shape ? encoding_of(walk.first_shape->type) : std::nullopt;
  return saturation_value(encoding.value_or(Encoding::BITS16));
}

// The plot of the frames read; says where it went unless the statistics went out as JSON or CSV,
// which hold nothing else.
bool write_plot(const FrameWalk& walk, const std::string& file, const StatsRequest& request,
                const std::vector<PlotFrame>& frames, const SequenceStats& stats) {
  const RgbImage picture = plot_sequence(frames, stats.odd, file, full_scale(walk));
  if (!write_png(request.plot, picture)) {
    return false;
  }
  if (!request.format || *request.format == StatsFormat::TEXT) {
    print_console(legend_stream(request.plot), "plot written to %s (%d x %d pixels)\n",
                  request.plot.c_str(), picture.width, picture.height);
  }
  return true;
}

}  // namespace

int stats_status(const SequenceStats& stats) {
  if (stats.unreadable || (stats.damage && stats.damage->status == FrameStatus::READ_ERROR)) {
    return INFO_FAILED;
  }
  return stats.frames > 0 && !stats.damage && stats.odd.empty() ? INFO_CLEAN : INFO_FOUND;
}

int run_stats(FrameWalk& walk, const std::string& file, const StatsRequest& request) {
  std::vector<PlotFrame> frames;
  std::vector<PlotFrame>* kept = request.plot.empty() ? nullptr : &frames;
  const SequenceStats stats = print_stats(walk, file, request, kept);
  const int status = stats_status(stats);
  if (status == INFO_FAILED) {
    print_program_message(INFO_PROGRAM, "cannot read %s\n", file.c_str());
    return status;
  }
  if (kept != nullptr && !write_plot(walk, file, request, frames, stats)) {
    return INFO_FAILED;
  }
  return status;
}
