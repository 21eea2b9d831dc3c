// The frames of a stack, in file order, each read and its values widened while the page
// before it is written, on a thread of their own where the process may use a second core.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "convert/convert_job.hpp"
#include "convert/source_frames.hpp"

// A frame as the pass takes it. PAGE: a whole frame with its values (none when it has no pixels,
// and then it is the last); NO_MEMORY: no memory for the frame's buffers; UNREAD: its comment or
// pixel data could not be read; WALK_ENDED: no frame is left to take (the damage that ended the
// walk, if any, is in the survey).
struct AheadFrame {
  enum class Kind : std::uint8_t { PAGE, NO_MEMORY, UNREAD, WALK_ENDED };
  Kind kind = Kind::WALK_ENDED;
  std::optional<WalkedFrame> frame;
  std::span<std::uint16_t> values;
};

struct FramesAhead {
  struct Slot {
    AheadFrame taken;
    FrameBuffers buffers;
  };

  FrameWalk* walk = nullptr;
  const ConvertJob* job = nullptr;  // the frames made pages, job->count at the most
  std::uint64_t pages = 0;          // taken so far, by the thread that reads
  // What the walk found of the first header and of damage: read once the reading has ended.
  SourceSurvey seen;

  std::array<Slot, 2> slots;
  std::size_t ring = 1;        // slots in use: 2 with a thread that reads ahead
  std::uint64_t produced = 0;  // frames taken into the slots
  std::uint64_t consumed = 0;  // frames made pages
  bool finished = false;       // no frame follows the ones produced
  bool stopped = false;        // the pass wants no more frames
  std::mutex lock;
  std::condition_variable changed;
  std::thread reader;
};

// Starts taking the job's frames of the walk, from its start, their values cut to the job's crop;
// a thread reads ahead when the process may use more than one core and the system starts it.
void start_frames_ahead(FrameWalk& walk, const ConvertJob& job, FramesAhead& ahead);

// The next frame, valid until done_with_frame. After anything but a PAGE with values, nothing
// more is taken.
[[nodiscard]] const AheadFrame& next_frame(FramesAhead& ahead);

// The frame from next_frame is made a page: its slot may take another.
void done_with_frame(FramesAhead& ahead);

// Stops the reading, after which the walk and the survey may be read.
void end_frames_ahead(FramesAhead& ahead);
