// How many threads a run of frames uses, how many frames each takes at a time, and how far ahead
// of the first unfinished frame they may go: one policy for every reader of many frames.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// A frame is taken at most this many frames after the first one not yet finished: one slow frame
// lets the other threads run ahead by a few dozen small frames, enough to keep them busy, and
// leaves at most as many outputs to undo should it fail.
inline constexpr std::size_t FRAMES_AHEAD = 32;

// Threads share a run up to this many: what bounds the split and the converter is the kernel's
// work for their files, and on the 2-core machine they were measured on a third thread gave
// nothing over two.
inline constexpr unsigned MAX_RUN_THREADS = 4;

// What the threads of a run hold together at most: more threads would push a machine into
// swapping, or a 32-bit build out of address space, for little gain.
inline constexpr std::int64_t RUN_MEMORY_LIMIT = std::int64_t{1} << 30;

// Frames whose pixel data take up to this much together are taken in one turn: a thread that
// takes the turn for every small frame spends more time handing it over, and waiting for it, than
// reading. A few hundred KiB are read in a fraction of a millisecond; a larger frame goes alone.
inline constexpr std::int64_t BATCH_BYTES = std::int64_t{256} << 10;

// What a run asks of the policy: the cores it may use (usable_cores()), the bytes of one frame's
// data, what each thread holds for its frames, the bytes one turn's batch may take, and the most
// threads the run gains from.
struct RunNeeds {
  unsigned cores = 1;
  std::int64_t frame_bytes = 0;
  std::int64_t thread_bytes = 0;
  std::int64_t batch_bytes = BATCH_BYTES;
  unsigned max_threads = MAX_RUN_THREADS;
};

struct RunPolicy {
  unsigned threads = 1;
  std::size_t batch = 1;  // frames a thread takes in one turn
  // Small frames read at once by a reader that reads frames one after the other: as many as
  // batch_bytes hold, one at least, whatever the threads.
  std::size_t block_frames = 1;
  std::size_t window = FRAMES_AHEAD;
};

// One thread per core up to max_threads, fewer when their buffers would take more than
// RUN_MEMORY_LIMIT together, and always one at least; as many frames a turn as batch_bytes hold,
// and no more than leaves every thread a batch within the window, or one frame a turn where one
// thread does everything in turn.
[[nodiscard]] constexpr RunPolicy run_policy(const RunNeeds& needs) {
  RunPolicy policy;
  policy.block_frames = static_cast<std::size_t>(
      std::max<std::int64_t>(needs.batch_bytes / std::max<std::int64_t>(needs.frame_bytes, 1), 1));
  const std::int64_t fitting = RUN_MEMORY_LIMIT / std::max<std::int64_t>(needs.thread_bytes, 1);
  policy.threads = static_cast<unsigned>(std::clamp<std::int64_t>(
      fitting, 1, std::clamp(needs.cores, 1U, std::max(needs.max_threads, 1U))));
  if (policy.threads > 1) {
    policy.batch = static_cast<std::size_t>(std::clamp<std::int64_t>(
        needs.batch_bytes / std::max<std::int64_t>(needs.frame_bytes, 1), 1,
        static_cast<std::int64_t>(std::max<std::size_t>(policy.window / policy.threads, 1))));
  }
  return policy;
}
