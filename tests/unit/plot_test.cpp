// The plot of a sequence, read back from its pixels, and colour pictures through the PNG writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "info/plot.hpp"
#include "info/png_output.hpp"
#include "run_tool.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

namespace {

constexpr Rgb WHITE{255, 255, 255};

Rgb pixel(const RgbImage& image, int x, int y) {
  const std::size_t at = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                              static_cast<std::size_t>(x));
  return {image.pixels.at(at), image.pixels.at(at + 1), image.pixels.at(at + 2)};
}

// count frames, all alike.
std::vector<PlotFrame> flat_frames(std::uint64_t count, std::uint16_t min, double mean,
                                   std::uint16_t max) {
  return std::vector<PlotFrame>(static_cast<std::size_t>(count), PlotFrame{mean, min, max});
}

std::vector<OddFrame> odd_frames(const std::vector<std::uint64_t>& numbers) {
  std::vector<OddFrame> odd;
  odd.reserve(numbers.size());
  for (const std::uint64_t number : numbers) {
    odd.push_back({number, OddReason::MEAN_FAR});
  }
  return odd;
}

// The picture's columns that hold colour in row y.
std::set<int> columns_in_row(const RgbImage& image, int y, Rgb colour) {
  std::set<int> columns;
  for (int x = 0; x < image.width; ++x) {
    if (pixel(image, x, y) == colour) {
      columns.insert(x);
    }
  }
  return columns;
}

// The rows of the plot area in column x that hold colour (the legend above it has the colours of
// the data too).
std::set<int> rows_in_column(const RgbImage& image, int x, Rgb colour) {
  std::set<int> rows;
  for (int y = PLOT_AREA.top; y < PLOT_AREA.top + PLOT_AREA.height; ++y) {
    if (pixel(image, x, y) == colour) {
      rows.insert(y);
    }
  }
  return rows;
}

// The row of mean on a value axis from 0 to top.
int mean_row(double mean, double top) {
  return PLOT_AREA.top + PLOT_AREA.height - 1 -
         static_cast<int>(std::lround(mean / top * (PLOT_AREA.height - 1)));
}

TEST(Plot, EverySequenceMakesAPictureOfOneSize) {
  for (const std::uint64_t count : {0U, 1U, 2U, 10U, 1090U, 1091U, 100000U}) {
    const RgbImage image = plot_sequence(flat_frames(count, 10, 20.0, 30), {}, "x.his", 4095);
    EXPECT_EQ(image.width, PLOT_PICTURE_WIDTH) << count;
    EXPECT_EQ(image.height, PLOT_PICTURE_HEIGHT) << count;
    EXPECT_EQ(image.pixels.size(), std::size_t{3} * 1200 * 600) << count;
  }
}

TEST(Plot, TheMarkersPointAtTheColumnsOfTheOddFramesAlone) {
  struct Case {
    std::uint64_t frames;
    std::vector<std::uint64_t> odd;
    std::set<int> columns;  // of the plot area
  };
  // 10 frames have 109 columns each of the 1090 of the area, marked in the middle of theirs; 100
  // 000 share them, frame n in column (n - 1) x 1090 / 100000, so that neighbouring odd frames may
  // mark one column.
  const std::vector<Case> cases{
      {10, {}, {}},
      {10, {1, 4, 10}, {54, 381, 1035}},
      {1, {1}, {544}},
      {100000, {1, 77777, 50000, 50001, 99999, 100000}, {0, 544, 545, 847, 1089}},
      {100000, {91, 92, 93}, {0, 1}},
  };
  for (const Case& c : cases) {
    const RgbImage image =
        plot_sequence(flat_frames(c.frames, 100, 500.0, 900), odd_frames(c.odd), "x.his", 4095);
    std::set<int> expected;
    for (const int column : c.columns) {
      expected.insert(PLOT_AREA.left + column);
    }
    EXPECT_EQ(columns_in_row(image, MARK_TIP_ROW, ODD_MARK), expected) << c.frames;
    // The colour marks nothing else: no other row of the markers' columns has it below the tips.
    for (int y = MARK_TIP_ROW + 1; y < image.height; ++y) {
      EXPECT_EQ(columns_in_row(image, y, ODD_MARK), std::set<int>{}) << c.frames << " row " << y;
    }
  }
}

TEST(Plot, AFlatSequencesMeanIsOneLevelLineAcrossTheArea) {
  struct Case {
    std::uint64_t frames;
    std::uint16_t full_scale;
    double mean;
    std::uint16_t max;
    double top;  // of the value axis: the maximum rounded up to a step, at most full scale
  };
  const std::vector<Case> cases{
      {10, 4095, 1000.0, 4095, 4095.0},     {100000, 4095, 1000.0, 4095, 4095.0},
      {2, 65535, 40000.0, 65535, 65535.0},  {10, 65535, 1000.0, 1100, 1200.0},
      {100000, 4095, 1000.0, 3001, 3500.0}, {10, 4095, 0.0, 0, 4095.0},
  };
  for (const Case& c : cases) {
    const RgbImage image =
        plot_sequence(flat_frames(c.frames, 0, c.mean, c.max), {}, "flat.his", c.full_scale);
    const int row = mean_row(c.mean, c.top);
    for (int x = PLOT_AREA.left; x < PLOT_AREA.left + PLOT_AREA.width; ++x) {
      const std::set<int> rows = rows_in_column(image, x, MEAN_INK);
      ASSERT_TRUE(rows.contains(row)) << c.frames << " column " << x;
      // The line is three pixels thick (at 0 the axis hides its lowest).
      EXPECT_GE(*rows.begin(), row - 1) << c.frames << " column " << x;
      EXPECT_LE(*rows.rbegin(), row + 1) << c.frames << " column " << x;
    }
    // The band from minimum to maximum is shaded behind it, above and below the line.
    if (c.mean > 0) {
      const int x = PLOT_AREA.left + PLOT_AREA.width / 3;
      EXPECT_NE(pixel(image, x, row - 20), WHITE) << c.frames;
      EXPECT_EQ(pixel(image, x, row - 20), pixel(image, x, row + 20)) << c.frames;
      EXPECT_NE(pixel(image, x, row - 20), MEAN_INK) << c.frames;
    }
  }
}

TEST(Plot, AColumnOfManyFramesShowsTheRangeOfTheirMeansAndTheirExtremes) {
  std::vector<PlotFrame> frames = flat_frames(100000, 1000, 0.0, 2000);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].mean = (i + 1) % 2 == 0 ? 1200.0 : 1800.0;
  }
  frames[49999].max = 4000;  // column 544
  const RgbImage image = plot_sequence(frames, {}, "binned.his", 4095);
  for (int x = PLOT_AREA.left; x < PLOT_AREA.left + PLOT_AREA.width; ++x) {
    const std::set<int> rows = rows_in_column(image, x, MEAN_INK);
    ASSERT_TRUE(rows.contains(mean_row(1200.0, 4000))) << x;
    ASSERT_TRUE(rows.contains(mean_row(1500.0, 4000))) << x;
    ASSERT_TRUE(rows.contains(mean_row(1800.0, 4000))) << x;
  }
  const int high = mean_row(3900.0, 4000);
  EXPECT_NE(pixel(image, PLOT_AREA.left + 544, high), WHITE);
  EXPECT_EQ(pixel(image, PLOT_AREA.left + 543, high), WHITE);
  EXPECT_EQ(pixel(image, PLOT_AREA.left + 545, high), WHITE);
}

TEST(Plot, EachFrameHasAStretchOfColumnsOfItsOwnAndTheyTileTheArea) {
  for (const std::uint64_t last : {1U, 2U, 3U, 10U, 1089U, 1090U, 1091U, 5000U, 100000U}) {
    SCOPED_TRACE(last);
    int next = 0;  // the column where the next frame should begin
    int widest = 0;
    int narrowest = PLOT_AREA.width;
    for (std::uint64_t number = 1; number <= last; ++number) {
      const ColumnSpan span = frame_columns(number, last);
      if (last <= static_cast<std::uint64_t>(PLOT_AREA.width)) {
        ASSERT_EQ(span.first, next) << number;
        next = span.last + 1;
      } else {
        // More frames than columns: each has one, the same as the frame before or the next.
        ASSERT_EQ(span.first, span.last) << number;
        ASSERT_TRUE(span.first == next || span.first == next - 1) << number;
        next = span.first + 1;
      }
      EXPECT_EQ(frame_column(number, last), (span.first + span.last) / 2);
      widest = std::max(widest, span.last - span.first + 1);
      narrowest = std::min(narrowest, span.last - span.first + 1);
    }
    EXPECT_EQ(next, PLOT_AREA.width);
    EXPECT_LE(widest - narrowest, 1);
  }
}

// The band's and the line's rows of column x: all rows of either colour.
std::set<int> data_rows(const RgbImage& image, int x) {
  std::set<int> rows = rows_in_column(image, x, BAND);
  rows.merge(rows_in_column(image, x, MEAN_INK));
  return rows;
}

std::set<int> row_range(int first, int last) {
  std::set<int> rows;
  for (int y = first; y <= last; ++y) {
    rows.insert(y);
  }
  return rows;
}

// Neighbouring frames whose bands do not overlap: drawn from point to point, their bands made a
// wedge across the gap and their means a slope. Each frame is level over its own columns instead,
// the line rises at the first column of the next frame, and a frame without values leaves its
// columns empty and breaks the line.
TEST(Plot, EachFramesBandAndMeanAreLevelOverItsColumns) {
  const std::vector<PlotFrame> frames{{1500.0, 1000, 2000, true}, {3500.0, 3000, 4000, true},
                                      {2000.0, 0, 4095, true},    {2000.0, 2000, 2000, true},
                                      {0.0, 0, 0, false},         {1000.0, 900, 1100, true}};
  const RgbImage image = plot_sequence(frames, {}, "steps.his", 4095);
  const auto row = [](double value) { return mean_row(value, 4095.0); };
  const std::uint64_t last = frames.size();
  for (std::uint64_t number = 1; number <= last; ++number) {
    SCOPED_TRACE(number);
    const auto index = static_cast<std::size_t>(number - 1);
    const PlotFrame& frame = frames[index];
    const ColumnSpan span = frame_columns(number, last);
    // The first column of a frame after another holds the riser from the mean before.
    const int inner = index == 0 || !frames[index - 1].values ? span.first : span.first + 1;
    for (int c = inner; c <= span.last; ++c) {
      std::set<int> expected;
      if (frame.values) {
        expected = row_range(row(frame.max), row(frame.min));
        expected.merge(row_range(row(frame.mean) - 1, row(frame.mean) + 1));
      }
      ASSERT_EQ(data_rows(image, PLOT_AREA.left + c), expected) << "column " << c;
    }
  }
  // The risers: from frame 1's mean up to frame 2's, and down from frame 2's to frame 3's.
  const std::set<int> up =
      rows_in_column(image, PLOT_AREA.left + frame_columns(2, last).first, MEAN_INK);
  EXPECT_EQ(up, row_range(row(3500.0) - 1, row(1500.0) + 1));
  const std::set<int> down =
      rows_in_column(image, PLOT_AREA.left + frame_columns(3, last).first, MEAN_INK);
  EXPECT_EQ(down, row_range(row(3500.0) - 1, row(2000.0) + 1));
  // No riser into the frame after the one without values.
  EXPECT_EQ(rows_in_column(image, PLOT_AREA.left + frame_columns(6, last).first, MEAN_INK),
            row_range(row(1000.0) - 1, row(1000.0) + 1));
}

// The legend shows a sample of the line, of the band and of a marker above the area, with words.
TEST(Plot, TheLegendShowsTheLineTheBandAndAMarkerAboveTheArea) {
  const RgbImage image = plot_sequence({}, {}, "", 4095);
  std::set<int> line;
  std::set<int> band;
  std::set<int> mark;
  for (int y = 0; y < PLOT_AREA.top; ++y) {
    line.merge(columns_in_row(image, y, MEAN_INK));
    band.merge(columns_in_row(image, y, BAND));
    mark.merge(columns_in_row(image, y, ODD_MARK));
  }
  ASSERT_FALSE(line.empty());
  ASSERT_FALSE(band.empty());
  ASSERT_FALSE(mark.empty());
  // In that order from left to right, within the area's width and clear of the value label.
  EXPECT_LT(*line.rbegin(), *band.begin());
  EXPECT_LT(*band.rbegin(), *mark.begin());
  EXPECT_GT(*line.begin(), PLOT_AREA.left);
  EXPECT_LT(*mark.rbegin(), PLOT_AREA.left + PLOT_AREA.width);
  // Nothing of it reaches the markers' tips.
  for (const int y : {MARK_TIP_ROW, MARK_TIP_ROW - 1}) {
    EXPECT_TRUE(columns_in_row(image, y, ODD_MARK).empty()) << y;
  }
}

// Pixels darker than mid-gray in every channel, in the rows above the value axis's label.
int title_ink(const RgbImage& image) {
  int dark = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const Rgb colour = pixel(image, x, y);
      dark += colour.red < 128 && colour.green < 128 && colour.blue < 128 ? 1 : 0;
    }
  }
  return dark;
}

TEST(Plot, TheTitleShowsTheNameWithOtherBytesAsQuestionMarks) {
  const std::vector<PlotFrame> frames = flat_frames(10, 0, 5.0, 10);
  EXPECT_EQ(title_ink(plot_sequence(frames, {}, "", 4095)), 0);
  EXPECT_GT(title_ink(plot_sequence(frames, {}, "run_007.his", 4095)), 100);
  // Each byte of UTF-8 is a '?' of its own; control characters too.
  EXPECT_EQ(plot_sequence(frames, {}, "caf\xC3\xA9\t\x01.his", 4095).pixels,
            plot_sequence(frames, {}, "caf????.his", 4095).pixels);
  // A name too long for the picture keeps its end after "...".
  const std::string long_name = std::string(500, 'a') + "end.his";
  EXPECT_EQ(plot_sequence(frames, {}, long_name, 4095).pixels,
            plot_sequence(frames, {}, "..." + std::string(88, 'a') + "end.his", 4095).pixels);
}

TEST(PngOutput, AColourPictureReadsBackWithItsPixels) {
  const ScratchDir dir;
  RgbImage image{3, 2, {}};
  for (std::uint8_t value = 0; value < 18; ++value) {
    image.pixels.push_back(static_cast<std::uint8_t>(value * 14));
  }
  const std::u8string path = (dir.path() / "colour.png").u8string();
  ASSERT_TRUE(write_png(std::string(path.begin(), path.end()), image));
  int width = 0;
  int height = 0;
  int channels = 0;
  stbi_uc* data =
      stbi_load((dir.path() / "colour.png").string().c_str(), &width, &height, &channels, 0);
  ASSERT_NE(data, nullptr);
  const std::vector<std::uint8_t> pixels(data, data + 18);
  stbi_image_free(data);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(channels, 3);
  EXPECT_EQ(pixels, image.pixels);
}

}  // namespace
