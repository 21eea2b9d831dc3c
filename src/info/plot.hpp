// The picture of a whole sequence: every frame's mean against its number as a line, the band from
// its minimum to its maximum shaded behind it, both as steps (a frame is level over its own stretch
// of the frame axis), the frames that stand out marked above, and a legend of the three.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "companion/frame_stats.hpp"
#include "info/picture.hpp"

// One size for every sequence, so that pictures of different files compare at a glance.
inline constexpr int PLOT_PICTURE_WIDTH = 1200;
inline constexpr int PLOT_PICTURE_HEIGHT = 600;

// The data's part of the picture: columns left to left + width - 1, rows top to top + height - 1.
struct PlotArea {
  int left;
  int top;
  int width;
  int height;
};
inline constexpr PlotArea PLOT_AREA{90, 54, 1090, 490};

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  bool operator==(const Rgb&) const = default;
};

// The markers of the frames that stand out point down at their columns: in this row each marker
// is its column alone, and below it this colour is used for nothing else (the legend's marker
// stands above it).
inline constexpr Rgb ODD_MARK{220, 20, 20};
inline constexpr int MARK_TIP_ROW = PLOT_AREA.top - 2;
inline constexpr Rgb MEAN_INK{20, 60, 160};
inline constexpr Rgb BAND{188, 208, 240};

// The columns of the area (from 0) that show frame number (1 to last), first to last. Frame n
// begins at column (n - 1) x width / last and ends before the column where frame n + 1 begins:
// while the frames fit the area's columns each has a stretch of its own, all of one width or
// two; more share the columns, and frame n has the column where it begins.
struct ColumnSpan {
  int first;
  int last;
};
[[nodiscard]] ColumnSpan frame_columns(std::uint64_t number, std::uint64_t last);

// The middle column of frame_columns(number, last), where its tick and its marker stand.
[[nodiscard]] int frame_column(std::uint64_t number, std::uint64_t last);

// What the plot keeps of a frame: a quarter of its statistics, for a plot of many frames.
struct PlotFrame {
  double mean = 0;
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  bool values = true;  // false for a frame without pixels, which is not drawn
};

[[nodiscard]] PlotFrame plot_frame(const FrameStats& stats);

// The plot of frames, frame 1 first, with the frames odd lists marked and title above. The value
// axis runs from 0 to the highest maximum rounded up to a whole step of its ticks (1, 2 or 5 x
// 10^k), but not past full_scale; to full_scale when every maximum is 0. The frame axis runs from 1
// to the number of frames; a column that shows several frames shows the lowest minimum, the
// highest maximum and the range of their means, and is marked if any of them is odd. The mean
// line rises or falls where one frame's stretch meets the next's, and breaks at a frame without
// values. Bytes of the title outside printable ASCII show as '?'.
[[nodiscard]] RgbImage plot_sequence(std::span<const PlotFrame> frames,
                                     std::span<const OddFrame> odd, const std::string& title,
                                     std::uint16_t full_scale);
