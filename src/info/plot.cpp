#include "info/plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "info/bitmap_font.hpp"

namespace {

constexpr Rgb BACKGROUND{255, 255, 255};
constexpr Rgb GRID{228, 228, 228};
constexpr Rgb INK{40, 40, 40};
// Behind the data, so that an odd frame's column can be followed down to its values.
constexpr Rgb ODD_LINE{255, 214, 214};

constexpr int TEXT_SCALE = 2;
constexpr int TEXT_HEIGHT = 7 * TEXT_SCALE;
constexpr int MARGIN = 8;
constexpr int TITLE_TOP = 4;
constexpr int VALUE_LABEL_TOP = 26;
constexpr int LEGEND_TOP = VALUE_LABEL_TOP;  // the legend stands in the row of the value label
constexpr int TICK_LENGTH = 5;
constexpr int TICK_GAP = 4;  // between a tick and its number
constexpr int MARK_HEIGHT = 8;
// The mean line is this many rows thicker on each side than a stroke of one pixel.
constexpr int LINE_SPREAD = 1;
constexpr std::uint64_t MAX_VALUE_STEPS = 9;
// The legend's samples of the line, the band and a marker, each before its words.
constexpr int SAMPLE_WIDTH = 24;
constexpr int SAMPLE_GAP = 6;           // between a sample and its words
constexpr int LEGEND_GAP = 24;          // between one entry and the next
constexpr int MIN_NUMBER_SPACING = 24;  // between the numbers of neighbouring frame ticks

constexpr int AREA_RIGHT = PLOT_AREA.left + PLOT_AREA.width;  // the first column past the area
constexpr int AREA_BOTTOM = PLOT_AREA.top + PLOT_AREA.height;

// What one column of the area shows of its frames.
struct Column {
  bool used = false;
  bool odd = false;
  std::uint16_t min = std::numeric_limits<std::uint16_t>::max();
  std::uint16_t max = 0;
  double lowest_mean = 0;
  double highest_mean = 0;
  double first_mean = 0;  // where the line comes in from the column before
  double last_mean = 0;   // where it leaves for the next
};

void put(RgbImage& image, int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
    return;
  }
  const std::size_t at = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                              static_cast<std::size_t>(x));
  image.pixels[at] = colour.red;
  image.pixels[at + 1] = colour.green;
  image.pixels[at + 2] = colour.blue;
}

// Fills columns left to right - 1 of rows top to bottom - 1, as far as they lie in the picture.
void fill_rect(RgbImage& image, int left, int top, int right, int bottom, Rgb colour) {
  for (int y = std::max(top, 0); y < std::min(bottom, image.height); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, image.width); ++x) {
      put(image, x, y, colour);
    }
  }
}

void vertical_span(RgbImage& image, int x, int y0, int y1, Rgb colour) {
  fill_rect(image, x, std::min(y0, y1), x + 1, std::max(y0, y1) + 1, colour);
}

void draw_text(RgbImage& image, const std::string& text, int left, int top, Rgb colour) {
  const TextMask mask = text_mask(ascii_font(), text, TEXT_SCALE);
  for_each_ink(mask, left, top, [&](int x, int y) { put(image, x, y, colour); });
}

int width_of(const std::string& text) {
  return text_width(ascii_font(), std::min(text.size(), MAX_TEXT_LENGTH), TEXT_SCALE);
}

// Centred on x, but moved in as far as it takes to lie whole in the picture.
void draw_text_centred(RgbImage& image, const std::string& text, int x, int top) {
  const int width = width_of(text);
  const int left = std::clamp(x - width / 2, 0, std::max(0, image.width - width));
  draw_text(image, text, left, top, INK);
}

// part x columns / whole rounded down, for part <= whole.
std::uint64_t share_of(std::uint64_t part, std::uint64_t whole, std::uint64_t columns) {
  // Past 10^16 frames the product would not fit: dropping the same low bits of both ends moves a
  // frame by a column at the most.
  while (part > std::numeric_limits<std::uint64_t>::max() / columns) {
    part >>= 1U;
    whole >>= 1U;
  }
  return part * columns / whole;
}

// The row of value on the value axis, which runs from 0 to top_value.
int value_row(double value, std::uint64_t top_value) {
  const double share = value / static_cast<double>(std::max<std::uint64_t>(top_value, 1));
  const double clamped = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
  return AREA_BOTTOM - 1 - static_cast<int>(std::lround(clamped * (PLOT_AREA.height - 1)));
}

// The smallest step of 1, 2 or 5 x 10^k that has at most max_steps whole steps in span (at
// least 4, which 5 x 10^18 gives any span).
std::uint64_t nice_step(std::uint64_t span, std::uint64_t max_steps) {
  for (std::uint64_t power = 1;; power *= 10) {
    for (const std::uint64_t multiple : {1U, 2U, 5U}) {
      if (span / (multiple * power) <= max_steps) {
        return multiple * power;
      }
    }
  }
}

void add_frame(Column& column, const PlotFrame& frame) {
  if (!column.used) {
    column.used = true;
    column.lowest_mean = frame.mean;
    column.highest_mean = frame.mean;
    column.first_mean = frame.mean;
  }
  column.min = std::min(column.min, frame.min);
  column.max = std::max(column.max, frame.max);
  column.lowest_mean = std::min(column.lowest_mean, frame.mean);
  column.highest_mean = std::max(column.highest_mean, frame.mean);
  column.last_mean = frame.mean;
}

std::vector<Column> bin_frames(std::span<const PlotFrame> frames, std::span<const OddFrame> odd) {
  const std::uint64_t last = frames.size();
  std::vector<Column> columns(static_cast<std::size_t>(PLOT_AREA.width));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!frames[i].values) {
      continue;
    }
    const ColumnSpan span = frame_columns(i + 1, last);
    for (int c = span.first; c <= span.last; ++c) {
      add_frame(columns[static_cast<std::size_t>(c)], frames[i]);
    }
  }
  for (const OddFrame& frame : odd) {
    if (frame.number != 0 && frame.number <= last) {
      columns[static_cast<std::size_t>(frame_column(frame.number, last))].odd = true;
    }
  }
  return columns;
}

void draw_odd_lines(RgbImage& image, const std::vector<Column>& columns) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].odd) {
      vertical_span(image, PLOT_AREA.left + static_cast<int>(c), PLOT_AREA.top, AREA_BOTTOM - 1,
                    ODD_LINE);
    }
  }
}

// The highest maximum rounded up to a whole step of the value axis, but not past full_scale: the
// frames fill the height, and saturated ones reach the top. All-zero frames show against the
// whole range.
std::uint64_t axis_top(const std::vector<Column>& columns, std::uint16_t full_scale) {
  std::uint64_t highest = 0;
  for (const Column& column : columns) {
    if (column.used) {
      highest = std::max<std::uint64_t>(highest, column.max);
    }
  }
  if (highest == 0) {
    return full_scale;
  }
  const std::uint64_t step = nice_step(highest, MAX_VALUE_STEPS);
  return std::min<std::uint64_t>(full_scale, (highest + step - 1) / step * step);
}

void draw_value_axis(RgbImage& image, std::uint64_t top_value) {
  const std::uint64_t step = nice_step(top_value, MAX_VALUE_STEPS);
  for (std::uint64_t value = 0; value <= top_value; value += step) {
    const int row = value_row(static_cast<double>(value), top_value);
    fill_rect(image, PLOT_AREA.left, row, AREA_RIGHT, row + 1, GRID);
    fill_rect(image, PLOT_AREA.left - 1 - TICK_LENGTH, row, PLOT_AREA.left - 1, row + 1, INK);
    const std::string number = std::to_string(value);
    draw_text(image, number, PLOT_AREA.left - 1 - TICK_LENGTH - TICK_GAP - width_of(number),
              row - TEXT_HEIGHT / 2, INK);
  }
  draw_text(image, "value", MARGIN, VALUE_LABEL_TOP, INK);
}

void draw_frame_axis(RgbImage& image, std::uint64_t last) {
  fill_rect(image, PLOT_AREA.left - 1, PLOT_AREA.top, PLOT_AREA.left, AREA_BOTTOM + 1, INK);
  fill_rect(image, PLOT_AREA.left - 1, AREA_BOTTOM, AREA_RIGHT, AREA_BOTTOM + 1, INK);
  const int numbers_top = AREA_BOTTOM + 1 + TICK_LENGTH + TICK_GAP;
  draw_text_centred(image, "frame", PLOT_AREA.left + PLOT_AREA.width / 2,
                    numbers_top + TEXT_HEIGHT + 2 * TICK_GAP);
  if (last == 0) {
    return;
  }
  const int widest = width_of(std::to_string(last)) + MIN_NUMBER_SPACING;
  const std::uint64_t step = nice_step(last, static_cast<std::uint64_t>(PLOT_AREA.width / widest));
  for (std::uint64_t number = step == 1 ? 1 : step; number <= last; number += step) {
    const int x = PLOT_AREA.left + frame_column(number, last);
    fill_rect(image, x, AREA_BOTTOM + 1, x + 1, AREA_BOTTOM + 1 + TICK_LENGTH, INK);
    draw_text_centred(image, std::to_string(number), x, numbers_top);
    if (number > last - step) {
      break;  // the next step would pass the largest number
    }
  }
}

// Each column shows the band of its own frames: a frame's band is level over its stretch.
void draw_band(RgbImage& image, const std::vector<Column>& columns, std::uint64_t top_value) {
  for (int c = 0; c < PLOT_AREA.width; ++c) {
    const Column& column = columns[static_cast<std::size_t>(c)];
    if (column.used) {
      vertical_span(image, PLOT_AREA.left + c, value_row(column.max, top_value),
                    value_row(column.min, top_value), BAND);
    }
  }
}

// A stroke of the mean line over rows y0 to y1 of column x.
void line_span(RgbImage& image, int x, double y0, double y1) {
  const auto top = static_cast<int>(std::lround(std::min(y0, y1)));
  const auto bottom = static_cast<int>(std::lround(std::max(y0, y1)));
  vertical_span(image, x, top - LINE_SPREAD, bottom + LINE_SPREAD, MEAN_INK);
}

// Each column strokes the range of its frames' means; where it follows a column of frames, a
// riser joins the mean the line leaves that column at to the one it comes in at, so that a
// frame's mean is level over its stretch. A column without frames breaks the line.
void draw_means(RgbImage& image, const std::vector<Column>& columns, std::uint64_t top_value) {
  for (int c = 0; c < PLOT_AREA.width; ++c) {
    const Column& column = columns[static_cast<std::size_t>(c)];
    if (!column.used) {
      continue;
    }
    const int x = PLOT_AREA.left + c;
    line_span(image, x, value_row(column.lowest_mean, top_value),
              value_row(column.highest_mean, top_value));
    if (c > 0 && columns[static_cast<std::size_t>(c - 1)].used) {
      line_span(image, x, value_row(columns[static_cast<std::size_t>(c - 1)].last_mean, top_value),
                value_row(column.first_mean, top_value));
    }
  }
}

// The marker of a frame that stands out, its tip at (x, tip_row).
void draw_marker(RgbImage& image, int x, int tip_row) {
  for (int up = 0; up < MARK_HEIGHT; ++up) {
    const int half = up / 2;
    fill_rect(image, x - half, tip_row - up, x + half + 1, tip_row - up + 1, ODD_MARK);
  }
}

// What the line, the band and the markers stand for, in one row above the area's right end.
void draw_legend(RgbImage& image) {
  const std::string line_words = "frame mean";
  const std::string band_words = "frame min to max";
  const std::string mark_words = "stands out";
  const int entry = SAMPLE_WIDTH + SAMPLE_GAP;
  const int width = 3 * entry + width_of(line_words) + width_of(band_words) + width_of(mark_words) +
                    2 * LEGEND_GAP;
  int left = AREA_RIGHT - width;
  const int middle = LEGEND_TOP + TEXT_HEIGHT / 2;
  fill_rect(image, left, middle - LINE_SPREAD, left + SAMPLE_WIDTH, middle + LINE_SPREAD + 1,
            MEAN_INK);
  draw_text(image, line_words, left + entry, LEGEND_TOP, INK);
  left += entry + width_of(line_words) + LEGEND_GAP;
  fill_rect(image, left, LEGEND_TOP, left + SAMPLE_WIDTH, LEGEND_TOP + TEXT_HEIGHT, BAND);
  draw_text(image, band_words, left + entry, LEGEND_TOP, INK);
  left += entry + width_of(band_words) + LEGEND_GAP;
  draw_marker(image, left + SAMPLE_WIDTH / 2, middle + MARK_HEIGHT / 2);
  draw_text(image, mark_words, left + entry, LEGEND_TOP, INK);
}

void draw_odd_marks(RgbImage& image, const std::vector<Column>& columns) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].odd) {
      draw_marker(image, PLOT_AREA.left + static_cast<int>(c), MARK_TIP_ROW);
    }
  }
}

// Printable ASCII as it is and '?' for any other byte, its start cut off if it is too wide for the
// picture: a file name's end tells most.
std::string title_text(const std::string& title) {
  const std::string ellipsis = "...";
  const auto fits = static_cast<std::size_t>((PLOT_PICTURE_WIDTH - 2 * MARGIN + TEXT_SCALE) /
                                             ((ascii_font().columns + 1) * TEXT_SCALE));
  std::string shown = title.size() <= fits
                          ? title
                          : ellipsis + title.substr(title.size() - (fits - ellipsis.size()));
  std::replace_if(
      shown.begin(), shown.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
  return shown;
}

}  // namespace

ColumnSpan frame_columns(std::uint64_t number, std::uint64_t last) {
  const auto width = static_cast<std::uint64_t>(PLOT_AREA.width);
  last = std::max<std::uint64_t>(last, 1);
  number = std::clamp<std::uint64_t>(number, 1, last);
  const auto first = static_cast<int>(share_of(number - 1, last, width));
  const auto next = static_cast<int>(share_of(number, last, width));
  return {first, std::max(first, next - 1)};
}

int frame_column(std::uint64_t number, std::uint64_t last) {
  const ColumnSpan span = frame_columns(number, last);
  return (span.first + span.last) / 2;
}

PlotFrame plot_frame(const FrameStats& stats) {
  return {stats.mean, stats.min, stats.max, has_values(stats)};
}

RgbImage plot_sequence(std::span<const PlotFrame> frames, std::span<const OddFrame> odd,
                       const std::string& title, std::uint16_t full_scale) {
  RgbImage image{PLOT_PICTURE_WIDTH, PLOT_PICTURE_HEIGHT, {}};
  image.pixels.resize(3 * static_cast<std::size_t>(image.width) *
                      static_cast<std::size_t>(image.height));
  fill_rect(image, 0, 0, image.width, image.height, BACKGROUND);
  const std::uint64_t last = frames.size();
  const std::vector<Column> columns = bin_frames(frames, odd);
  draw_odd_lines(image, columns);
  const std::uint64_t top_value = axis_top(columns, full_scale);
  draw_value_axis(image, top_value);
  draw_band(image, columns, top_value);
  draw_means(image, columns, top_value);
  draw_frame_axis(image, last);
  draw_odd_marks(image, columns);
  draw_legend(image);
  draw_text_centred(image, title_text(title), PLOT_PICTURE_WIDTH / 2, TITLE_TOP);
  return image;
}
