#include "info/plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "info/bitmap_font.hpp"

namespace {

constexpr Rgb BACKGROUND{255, 255, 255};
constexpr Rgb GRID{228, 228, 228};
constexpr Rgb BAND{188, 208, 240};
constexpr Rgb INK{40, 40, 40};
// Behind the data, so that an odd frame's column can be followed down to its values.
constexpr Rgb ODD_LINE{255, 214, 214};

constexpr int TEXT_SCALE = 2;
constexpr int TEXT_HEIGHT = 7 * TEXT_SCALE;
constexpr int MARGIN = 8;
constexpr int TITLE_TOP = 4;
constexpr int VALUE_LABEL_TOP = 20;
constexpr int TICK_LENGTH = 5;
constexpr int TICK_GAP = 4;  // between a tick and its number
constexpr int MARK_HEIGHT = 8;
// The mean line is this many rows thicker on each side than a stroke of one pixel.
constexpr int LINE_SPREAD = 1;
// Frames this many columns apart or more get a dot each, to show where the line's points are.
constexpr int DOT_SPACING = 8;
constexpr int DOT_RADIUS = 2;
constexpr std::uint64_t MAX_VALUE_STEPS = 9;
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
    add_frame(columns[static_cast<std::size_t>(frame_column(i + 1, last))], frames[i]);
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

void draw_odd_marks(RgbImage& image, const std::vector<Column>& columns) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (!columns[c].odd) {
      continue;
    }
    const int x = PLOT_AREA.left + static_cast<int>(c);
    for (int up = 0; up < MARK_HEIGHT; ++up) {
      const int half = up / 2;
      fill_rect(image, x - half, MARK_TIP_ROW - up, x + half + 1, MARK_TIP_ROW - up + 1, ODD_MARK);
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

// Fills the band between two used columns by joining their minima and their maxima with straight
// lines, as a plot of few frames does.
void draw_band_between(RgbImage& image, int from, const Column& left, int to, const Column& right,
                       std::uint64_t top_value) {
  const double top_left = value_row(left.max, top_value);
  const double top_right = value_row(right.max, top_value);
  const double bottom_left = value_row(left.min, top_value);
  const double bottom_right = value_row(right.min, top_value);
  for (int c = from + 1; c < to; ++c) {
    const double along = static_cast<double>(c - from) / (to - from);
    const auto top = static_cast<int>(std::lround(top_left + (top_right - top_left) * along));
    const auto bottom =
        static_cast<int>(std::lround(bottom_left + (bottom_right - bottom_left) * along));
    vertical_span(image, PLOT_AREA.left + c, top, bottom, BAND);
  }
}

void draw_band(RgbImage& image, const std::vector<Column>& columns, std::uint64_t top_value) {
  std::optional<int> previous;
  for (int c = 0; c < PLOT_AREA.width; ++c) {
    const Column& column = columns[static_cast<std::size_t>(c)];
    if (!column.used) {
      continue;
    }
    vertical_span(image, PLOT_AREA.left + c, value_row(column.max, top_value),
                  value_row(column.min, top_value), BAND);
    if (previous) {
      draw_band_between(image, *previous, columns[static_cast<std::size_t>(*previous)], c, column,
                        top_value);
    }
    previous = c;
  }
}

// A stroke of the mean line over rows y0 to y1 of column x.
void line_span(RgbImage& image, int x, double y0, double y1) {
  const auto top = static_cast<int>(std::lround(std::min(y0, y1)));
  const auto bottom = static_cast<int>(std::lround(std::max(y0, y1)));
  vertical_span(image, x, top - LINE_SPREAD, bottom + LINE_SPREAD, MEAN_INK);
}

// Each column the segment crosses gets the rows it passes from half a column before to half a
// column after, so that steep segments stay unbroken.
void draw_segment(RgbImage& image, int x0, double y0, int x1, double y1) {
  const double slope = (y1 - y0) / (x1 - x0);
  for (int x = x0; x <= x1; ++x) {
    const double from = std::max(x - 0.5, static_cast<double>(x0));
    const double to = std::min(x + 0.5, static_cast<double>(x1));
    line_span(image, x, y0 + slope * (from - x0), y0 + slope * (to - x0));
  }
}

void draw_means(RgbImage& image, const std::vector<Column>& columns, std::uint64_t top_value,
                bool dots) {
  std::optional<int> previous;
  for (int c = 0; c < PLOT_AREA.width; ++c) {
    const Column& column = columns[static_cast<std::size_t>(c)];
    if (!column.used) {
      continue;
    }
    const int x = PLOT_AREA.left + c;
    line_span(image, x, value_row(column.lowest_mean, top_value),
              value_row(column.highest_mean, top_value));
    if (previous) {
      draw_segment(image, PLOT_AREA.left + *previous,
                   value_row(columns[static_cast<std::size_t>(*previous)].last_mean, top_value), x,
                   value_row(column.first_mean, top_value));
    }
    if (dots) {
      const int y = value_row(column.first_mean, top_value);
      fill_rect(image, x - DOT_RADIUS, y - DOT_RADIUS, x + DOT_RADIUS + 1, y + DOT_RADIUS + 1,
                MEAN_INK);
    }
    previous = c;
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

int frame_column(std::uint64_t number, std::uint64_t last) {
  const auto width = static_cast<std::uint64_t>(PLOT_AREA.width);
  if (last <= 1) {
    return PLOT_AREA.width / 2;
  }
  number = std::clamp<std::uint64_t>(number, 1, last);
  const std::uint64_t column =
      last <= width ? share_of(number - 1, last - 1, width - 1) : share_of(number - 1, last, width);
  return static_cast<int>(std::min(column, width - 1));
}

PlotFrame plot_frame(const FrameStats& stats) {
  return {stats.mean, stats.min, stats.max};
}

RgbImage plot_sequence(std::span<const PlotFrame> frames, std::span<const OddFrame> odd,
                       const std::string& title, std::uint16_t full_scale) {
  RgbImage image{PLOT_PICTURE_WIDTH, PLOT_PICTURE_HEIGHT, {}};
  image.pixels.resize(3 * static_cast<std::size_t>(image.width) *
                      static_cast<std::size_t>(image.height));
  fill_rect(image, 0, 0, image.width, image.height, BACKGROUND);
  const std::uint64_t last = frames.size();
  const std::vector<Column> columns = bin_frames(frames, odd);
  const bool dots =
      last == 1 || (last > 1 && last <= static_cast<std::uint64_t>(PLOT_AREA.width) &&
                    (PLOT_AREA.width - 1) / static_cast<int>(last - 1) >= DOT_SPACING);
  draw_odd_lines(image, columns);
  const std::uint64_t top_value = axis_top(columns, full_scale);
  draw_value_axis(image, top_value);
  draw_band(image, columns, top_value);
  draw_means(image, columns, top_value, dots);
  draw_frame_axis(image, last);
  draw_odd_marks(image, columns);
  draw_text_centred(image, title_text(title), PLOT_PICTURE_WIDTH / 2, TITLE_TOP);
  return image;
}
