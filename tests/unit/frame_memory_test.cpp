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

}  // namespace
