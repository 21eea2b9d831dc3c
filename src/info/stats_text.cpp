#include "info/stats_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "info/describe.hpp"

namespace {

// A value with this many decimals: means and deviations in the text, MADs in a reason.
std::string fixed_text(double value, int decimals) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
  return text.data();
}

// The shortest text that reads back as the same double, as JSON has it.
std::string exact_number(double value) {
  std::array<char, 32> text{};
  const std::to_chars_result end = std::to_chars(text.data(), text.data() + text.size(), value);
  return {text.data(), end.ptr};
}

std::string number_text(double value) {
  return fixed_text(value, 3);
}

std::string percent_text(double percent) {
  return exact_number(percent) + " %";
}

std::string shape_text(const SequenceStats& stats, const std::optional<FrameShape>& shape) {
  std::string text = std::to_string(stats.frames) + " with statistics";
  if (stats.without_values > 0) {
    text += ", " + std::to_string(stats.without_values) + " without pixels and so without values";
  }
  if (!shape || !is_handled_type(shape->type)) {
    return text;
  }
  const Encoding encoding = *encoding_of(shape->type);
  return text + ", each " + std::to_string(shape->width) + " x " + std::to_string(shape->height) +
         " pixels, " + encoding_name(shape->type) + " (saturated at " +
         std::to_string(saturation_value(encoding)) + ")";
}

std::string means_text(const SequenceStats& stats) {
  if (stats.frames == 0) {
    return "none";
  }
  const MeanSpread& spread = stats.spread;
  return number_text(spread.low) + " to " + number_text(spread.high) + "; median " +
         number_text(spread.median) + ", MAD " + number_text(spread.mad);
}

std::string thresholds_text(const OddThresholds& thresholds) {
  return "saturated share above " + percent_text(thresholds.saturated_percent) + "; mean beyond " +
         exact_number(thresholds.far_mads) + " MADs of the median (MAD at least " +
         exact_number(MAD_FLOOR) + ")";
}

std::string damage_text(const SequenceStats& stats) {
  if (stats.damage) {
    return describe_frame(*stats.damage) + "; statistics of the whole frames before it";
  }
  if (stats.unreadable) {
    return "the pixel data of frame " + std::to_string(*stats.unreadable) +
           " could not be read; statistics of the frames before it";
  }
  return stats.frames + stats.without_values > 0 ? "none" : "none, but the file is empty";
}

std::string reason_text(const OddFrame& odd, const SequenceStats& stats,
                        const OddThresholds& thresholds) {
  switch (odd.reason) {
    case OddReason::ALL_ZERO:
      return "all pixels are 0";
    case OddReason::SATURATED:
      return "more than " + percent_text(thresholds.saturated_percent) + " of its pixels saturated";
    case OddReason::MEAN_FAR: {
      const double mean = stats.means.at(static_cast<std::size_t>(odd.number - 1));
      const double mads =
          std::abs(mean - stats.spread.median) / std::max(stats.spread.mad, MAD_FLOOR);
      return "mean " + number_text(mean) + ", " + fixed_text(mads, 1) + " MADs " +
             (mean < stats.spread.median ? "below" : "above") + " the median";
    }
  }
  return "unknown";
}

// Frames, not reasons: a frame may stand out for several.
std::string odd_count_text(const std::vector<OddFrame>& odd) {
  if (odd.empty()) {
    return "none";
  }
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < odd.size(); ++i) {
    frames += i == 0 || odd[i].number != odd[i - 1].number ? 1U : 0U;
  }
  return std::to_string(frames);
}

}  // namespace

std::string stats_table_heading() {
  std::array<char, 128> line{};
  std::snprintf(line.data(), line.size(), "%7s %6s %6s %12s %12s %11s %11s\n", "frame", "min",
                "max", "mean", "deviation", "zeros", "saturated");
  return line.data();
}

namespace {

// Room for any number: an integer or the shortest text of a double takes at most 24 characters, a
// double in fixed notation up to 309 digits before the point.
constexpr std::size_t SHORT_TEXT_ROOM = 32;
constexpr std::size_t FIXED_TEXT_ROOM = 320;

// A number right-aligned in `width` columns, as printf's %*u or %*.3f writes it (rounded the same,
// halves to even). printf's formatting of the two doubles took a third of the time of --stats on a
// file of small frames; to_chars takes a fraction of that.
template <typename Number, typename... Format>
void append_column(std::string& line, std::size_t width, Number value, Format... format) {
  constexpr std::size_t ROOM = sizeof...(Format) > 0 ? FIXED_TEXT_ROOM : SHORT_TEXT_ROOM;
  std::array<char, ROOM> text{};
  const std::to_chars_result end =
      std::to_chars(text.data(), text.data() + text.size(), value, format...);
  const auto length = static_cast<std::size_t>(end.ptr - text.data());
  line.append(width > length ? width - length : 0, ' ');
  line.append(text.data(), length);
}

enum class RowLayout : std::uint8_t {
  TABLE,  // columns of fixed widths, means and deviations to three decimals
  CSV,    // bare numbers between commas, as to_string and exact_number write them
};

// A frame's row made in one string: a string per number was a tenth of the time of --stats on a
// file of small frames.
std::string frame_row(const FrameStats& stats, RowLayout layout) {
  constexpr int DECIMALS = 3;
  const bool table = layout == RowLayout::TABLE;
  const char separator = table ? ' ' : ',';
  std::string row;
  row.reserve(96);
  const auto integer = [&](std::size_t width, auto value) {
    append_column(row, table ? width : 0, value);
    row += separator;
  };
  const auto real = [&](double value) {
    if (table) {
      append_column(row, 12, value, std::chars_format::fixed, DECIMALS);
    } else {
      append_column(row, 0, value);
    }
    row += separator;
  };
  // A value a frame without pixels does not have: "-" in its column, nothing between the commas.
  const auto missing = [&](std::size_t width) {
    if (table) {
      row.append(width - 1, ' ');
      row += '-';
    }
    row += separator;
  };
  integer(7, stats.number);
  if (!table) {
    integer(0, stats.pixels);
  }
  if (has_values(stats)) {
    integer(6, unsigned{stats.min});
    integer(6, unsigned{stats.max});
    real(stats.mean);
    real(stats.deviation);
  } else {
    for (const std::size_t width : {6U, 6U, 12U, 12U}) {
      missing(width);
    }
  }
  integer(11, stats.zeros);
  integer(11, stats.saturated);
  row.back() = '\n';
  return row;
}

}  // namespace

std::string stats_line(const FrameStats& stats) {
  return frame_row(stats, RowLayout::TABLE);
}

std::string stats_summary_text(const SequenceStats& stats, const std::optional<FrameShape>& shape,
                               const OddThresholds& thresholds) {
  std::string text;
  add_field(text, "frames", shape_text(stats, shape));
  add_field(text, "means", means_text(stats));
  add_field(text, "thresholds", thresholds_text(thresholds));
  add_field(text, "damage", damage_text(stats));
  add_field(text, "odd frames", odd_count_text(stats.odd));
  return text;
}

void each_odd_frame_line(const SequenceStats& stats, const OddThresholds& thresholds,
                         const std::function<void(const std::string&)>& take) {
  // A frame's own reasons read the same for every frame: a file may have thousands of them.
  const std::string all_zero = reason_text({0, OddReason::ALL_ZERO}, stats, thresholds);
  const std::string saturated = reason_text({0, OddReason::SATURATED}, stats, thresholds);
  std::string line;
  for (const OddFrame& odd : stats.odd) {
    line = "  frame ";
    append_column(line, 0, odd.number);
    line += ": ";
    switch (odd.reason) {
      case OddReason::ALL_ZERO:
        line += all_zero;
        break;
      case OddReason::SATURATED:
        line += saturated;
        break;
      case OddReason::MEAN_FAR:
        line += reason_text(odd, stats, thresholds);
        break;
    }
    line += '\n';
    take(line);
  }
}

std::string stats_csv_heading() {
  return "frame,pixels,min,max,mean,deviation,zeros,saturated\n";
}

std::string stats_csv_row(const FrameStats& stats) {
  return frame_row(stats, RowLayout::CSV);
}
