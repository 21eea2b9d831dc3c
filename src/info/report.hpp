// What quorvel-info learns about a HIS file by walking its frame headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "his/frame_walk.hpp"
#include "his/his_header.hpp"

// Exit statuses of quorvel-info.
inline constexpr int INFO_CLEAN = 0;   // nothing found: the file is whole and its count matches
inline constexpr int INFO_FOUND = 1;   // damage, a count mismatch, or a plan that would fail
inline constexpr int INFO_FAILED = 2;  // a usage error, or the file or an output cannot be used

struct FileReport {
  std::string path;  // as the user gave it
  std::int64_t file_size = 0;
  // Whole frames of the first frame's shape, from the start of the file up to the walk's end.
  std::uint64_t frames_found = 0;
  // The first frame's header when the file starts with one, and its comment (zero-terminated)
  // when the file holds it whole.
  std::optional<HIS_Header> first;
  bool first_comment_read = false;
  // What ended the walk, unless it was the end of the file after a whole frame.
  std::optional<WalkedFrame> damage;
};

// Walks every frame header from the start of the walk's file.
[[nodiscard]] FileReport examine_file(FrameWalk& walk, std::string path);

// True when the first header's image_count equals the frames found.
[[nodiscard]] bool image_count_matches(const FileReport& report);

// INFO_CLEAN for a file with frames, no damage and a matching count; INFO_FAILED when the file
// could not be read; INFO_FOUND otherwise.
[[nodiscard]] int report_status(const FileReport& report);

// The partnum x loopnum pairs whose product is frames, partnum ascending; both factors stay within
// the positive range a count argument takes (up to 2147483647). None for no frames.
[[nodiscard]] std::vector<std::pair<std::uint32_t, std::uint32_t>> count_pairs(
    std::uint64_t frames);
