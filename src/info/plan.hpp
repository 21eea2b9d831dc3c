// What `quorvel FILE PARTNUM LOOPNUM` would do in the current folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "his/frame_walk.hpp"
#include "info/report.hpp"

// Loop folders a plan checks or makes at the most. A folder per loop: the three-digit names show
// that acquisitions have hundreds of loops, and a negative LOOPNUM counts as 4294967295 loops,
// which must not turn into as many checks or folders. 100000 are checked in well under a second.
inline constexpr std::uint64_t MAX_PLAN_FOLDERS = 100000;

enum class CountCheck { PASSES, FAILS, NOT_REACHED };

// Why quorvel cannot open an image for output although its folder exists.
enum class Blocker {
  FOLDER,        // a folder has the image's name
  NOT_A_FILE,    // something that cannot be opened for writing at all, such as a socket
  NOT_WRITABLE,  // a file, device or FIFO that the user may not write
};

struct BlockedImage {
  std::uint64_t frame_index = 0;  // the frame of the image, from 0: the images written before it
  std::string name;
  Blocker blocker = Blocker::FOLDER;
};

struct Plan {
  std::string partnum_text;
  std::string loopnum_text;
  std::uint32_t partnum = 0;
  std::uint32_t loopnum = 0;
  std::uint32_t shots = 0;  // partnum x loopnum modulo 2^32, as quorvel compares it
  bool shots_wrapped = false;
  CountCheck count_check = CountCheck::NOT_REACHED;
  // Images these arguments place: partnum x loopnum, but no more than the frames the split can
  // read. They are written only when the count check passes.
  std::uint64_t images = 0;
  std::string first_image;
  std::string last_image;
  // The frame at which the split would stop because it cannot read it, if any.
  std::optional<WalkedFrame> stop;
  bool stop_at_end = false;  // the file ends where the split wants one more frame
  // The images go to the loop folders 1 to folders.
  std::uint64_t folders = 0;
  bool folders_checked = false;              // false beyond MAX_PLAN_FOLDERS
  std::vector<std::uint32_t> missing_loops;  // loops whose folder is missing, ascending
  std::uint64_t folders_made = 0;
  std::uint64_t overwrites = 0;  // images of the same names that exist already and may be written
  std::optional<BlockedImage> blocked;  // the first image quorvel cannot open, in frame order
};

// The plan for the arguments as quorvel reads them, from the file's report and the current
// folder.
[[nodiscard]] Plan make_plan(const FileReport& report, const std::string& partnum_text,
                             const std::string& loopnum_text);

// How many images quorvel would write, and in words why it would stop or that it would write them
// all: the text and the JSON both tell it.
struct PlanOutcome {
  std::uint64_t written = 0;
  std::string text;
};

[[nodiscard]] PlanOutcome plan_outcome(const Plan& plan);

// INFO_CLEAN when quorvel would write every image it is asked for, INFO_FOUND otherwise.
[[nodiscard]] int plan_status(const Plan& plan);
