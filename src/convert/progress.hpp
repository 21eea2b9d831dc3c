// A progress line on standard error for a person who watches it wait.
#pragma once

#include <chrono>
#include <cstdint>

struct Progress {
  bool shown = false;  // only on a terminal
  std::uint64_t total = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point drawn;
  bool drawing = false;  // a line is on the screen
};

// Progress over `total` frames; it shows only where standard error is a terminal.
[[nodiscard]] Progress start_progress(std::uint64_t total);

// `done` frames are converted. The line appears once the work has taken a second, and changes
// a few times a second at most.
void show_progress(Progress& progress, std::uint64_t done);

// Clears the line, so that what is printed next starts on an empty one.
void end_progress(Progress& progress);
