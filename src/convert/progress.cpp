/*
 * Rewrites one line on standard error in place, its state kept in the caller's Progress from start
 * through updates to the end.
 */
#include "convert/progress.hpp"

#include <cstdio>

#include "platform/standard_streams.hpp"

namespace {

constexpr std::chrono::milliseconds SHOW_AFTER{1000};
constexpr std::chrono::milliseconds REDRAW_EVERY{200};

}  // namespace

Progress start_progress(std::uint64_t total) {
  Progress progress;
  progress.shown = is_terminal(stderr);
  progress.total = total;
  progress.started = std::chrono::steady_clock::now();
  return progress;
}

void show_progress(Progress& progress, std::uint64_t done) {
  if (!progress.shown) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // The first draw waits a full second from the start; drawing is tested before drawn, which holds
  // no time until then.
  if (now - progress.started < SHOW_AFTER ||
      (progress.drawing && now - progress.drawn < REDRAW_EVERY)) {
    return;
  }
  // A total of zero counts as complete rather than dividing by zero; 3 of 8 gives 300 / 8 = 37.
  const unsigned percent =
      progress.total == 0 ? 100U : static_cast<unsigned>(done * 100U / progress.total);
  std::fprintf(stderr, "\rconverting: frame %llu of %llu (%u %%)",
               static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(progress.total), percent);
  std::fflush(stderr);
  progress.drawn = now;
  progress.drawing = true;
}

void end_progress(Progress& progress) {
  if (progress.drawing) {
    // Sixty blanks cover the fixed text and two counts of up to 15 digits each.
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    progress.drawing = false;
  }
}
