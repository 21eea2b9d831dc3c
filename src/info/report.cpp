/*
 * Condenses one pass over a HIS file into a FileReport and judges the result. The walk is drained
 * first, keeping the opening header and the frame that was not whole; the exit status is then
 * derived from that finished report, with the image count compared on the way. Splitting a total
 * into factor pairs needs only the number of frames.
 */
#include "info/report.hpp"

#include <limits>

#include "his/input_stream.hpp"

FileReport examine_file(FrameWalk& walk, std::string path) {
  FileReport report;
  report.path = std::move(path);
  report.file_size = walk.file_size;
  while (const std::optional<WalkedFrame> frame = walk_next(walk)) {
    if (frame->number == 1 && frame->header_read) {
      report.first = frame->header;
      // The stream stands right after the header; only a comment the file holds whole is read.
      const bool comment_present =
          comment_length(frame->header) >= 0 &&
          frame->bytes_to_end - static_cast<std::int64_t>(HIS_HEADER_SIZE) >=
              comment_length(frame->header);
      report.first_comment_read =
          comment_present && read_comment(walk.stream, *report.first) == FrameStatus::WHOLE;
    }
    if (frame->status != FrameStatus::WHOLE) {
      report.damage = frame;
    }
  }
  report.frames_found = walk.frames_whole;
  return report;
}

bool image_count_matches(const FileReport& report) {
  return report.first && image_count(*report.first) == report.frames_found;
}

int report_status(const FileReport& report) {
  // A read error outranks the other findings, even when whole frames came before it.
  if (report.damage && report.damage->status == FrameStatus::READ_ERROR) {
    return INFO_FAILED;
  }
  return report.frames_found > 0 && !report.damage && image_count_matches(report) ? INFO_CLEAN
                                                                                  : INFO_FOUND;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> count_pairs(std::uint64_t frames) {
  constexpr std::uint64_t LARGEST_COUNT = std::numeric_limits<std::int32_t>::max();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> low;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> high;
  // Dividing instead of squaring small keeps the bound from overflowing, and 0 frames never enter
  // the loop. For 12, low gets (1,12), (2,6), (3,4) and high gets (12,1), (6,2), (4,3); appending
  // high backwards keeps partnum ascending.
  for (std::uint64_t small = 1; small <= frames / small; ++small) {
    const std::uint64_t large = frames / small;
    if (small * large != frames || large > LARGEST_COUNT) {
      continue;
    }
    const auto a = static_cast<std::uint32_t>(small);
    const auto b = static_cast<std::uint32_t>(large);
    low.emplace_back(a, b);
    // A square's root pairs with itself, so 9 gives (3,3) once.
    if (a != b) {
      high.emplace_back(b, a);
    }
  }
  low.insert(low.end(), high.rbegin(), high.rend());
  return low;
}
