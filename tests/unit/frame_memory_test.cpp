#include <gtest/gtest.h>

#include "app/frame_memory.hpp"

namespace {

struct BufferCase {
  FrameShape shape;
  std::int64_t held_units;
  std::int64_t bytes;
};

TEST(FrameMemory, BuffersOfAFrameAreCountedIn64Bits) {
  const BufferCase cases[] = {
      {{HIS_TYPE_16BIT, 4, 2}, 8, 16},
      {{HIS_TYPE_12BIT, 4, 2}, 12, 12},
      {{HIS_TYPE_12BIT, 3, 3}, 13, 13},
      {{HIS_TYPE_16BIT, 32767, 32767}, 1073676289, 2147352578},
      {{HIS_TYPE_12BIT, 32767, 32767}, 1610514433, 1610514433},
      // A file too short for one whole frame holds only what it has.
      {{HIS_TYPE_12BIT, 32767, 32767}, 100, 100},
      {{3, 32767, 32767}, 0, 0},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.shape.type) + ": " + std::to_string(c.shape.width) + " x " +
                 std::to_string(c.shape.height));
    EXPECT_EQ(split_buffer_bytes(c.shape, c.held_units), c.bytes);
  }
}

TEST(FrameMemory, The32BitLimitLiesBetweenTheseFrames) {
  struct Case {
    FrameShape shape;
    bool fits;
  };
  for (const Case& c :
       {Case{{HIS_TYPE_16BIT, 23170, 23170}, true}, Case{{HIS_TYPE_16BIT, 23171, 23170}, false},
        Case{{HIS_TYPE_12BIT, 26754, 26754}, true}, Case{{HIS_TYPE_12BIT, 26755, 26755}, false}}) {
    SCOPED_TRACE(std::to_string(c.shape.type) + ": " + std::to_string(c.shape.width));
    EXPECT_EQ(split_buffer_bytes(c.shape, read_units(c.shape)) <= FRAME_MEMORY_LIMIT_32BIT, c.fits);
  }
}

TEST(FrameMemory, FramesInFlightStayFewAndWithinTheirLimit) {
  struct Case {
    unsigned workers;
    std::int64_t frame_bytes;
    std::size_t frames;
  };
  constexpr std::int64_t MIB = std::int64_t{1} << 20U;
  const Case cases[] = {
      {0, 6 * MIB, 1},
      {0, 0, 1},
      // One per worker, one being read and one ready: a few large frames...
      {2, 6 * MIB, 4},
      {4, 6 * MIB, 6},
      // ...many small ones while they take 16 MiB together, and not more than 64.
      {2, 2 * MIB, 8},
      {2, 6 * 1024, 64},
      {2, 0, 64},
      // Beyond 1 GiB together a frame is held alone, and the run has no worker to give it to.
      {2, 400 * MIB, 2},
      {2, 600 * MIB, 1},
      {2, 3 * 1024 * MIB / 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.frame_bytes));
    EXPECT_EQ(frames_in_flight(c.workers, c.frame_bytes), c.frames);
  }
}

}  // namespace
