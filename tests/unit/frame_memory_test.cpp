#include <gtest/gtest.h>

#include <numeric>

#include "app/frame_memory.hpp"
#include "platform/buffer.hpp"
#include "platform/frame_buffer.hpp"
#include "source/run_policy.hpp"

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

TEST(FrameMemory, OneThreadPerCoreWhileTheirFramesFitTogether) {
  struct Case {
    std::int64_t frame_bytes;
    unsigned cores;
    unsigned threads;
  };
  constexpr std::int64_t MIB = std::int64_t{1} << 20U;
  const Case cases[] = {
      {6 * MIB, 1, 1},
      {6 * MIB, 0, 1},
      {6 * MIB, 2, 2},
      {0, 2, 2},
      {6 * MIB, 3, 3},
      {6 * MIB, 64, 4},
      // Together at most 1 GiB: fewer threads for huge frames, one for a frame beyond it.
      {300 * MIB, 4, 3},
      {512 * MIB, 4, 2},
      {600 * MIB, 4, 1},
      {1536 * MIB, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.frame_bytes));
    EXPECT_EQ(run_policy({c.cores, c.frame_bytes, c.frame_bytes}).threads, c.threads);
  }
}

// Buffers below and above a huge page come from different allocators: each must hold its data
// through a resize and a swap, and go back where it came from (which ASan checks).
TEST(FrameMemory, FrameBuffersHoldTheirDataAtEverySize) {
  constexpr std::int64_t HUGE_PAGE = std::int64_t{2} << 20U;
  for (const std::int64_t size :
       {std::int64_t{0}, std::int64_t{6144}, HUGE_PAGE - 1, HUGE_PAGE, 3 * HUGE_PAGE + 5}) {
    SCOPED_TRACE(size);
    FrameVector<std::uint16_t> values;
    ASSERT_TRUE(try_resize(values, size / 2));
    std::iota(values.begin(), values.end(), std::uint16_t{7});
    FrameVector<std::uint16_t> other;
    ASSERT_TRUE(try_resize(other, 100));
    std::swap(values, other);
    ASSERT_EQ(other.size(), static_cast<std::size_t>(size / 2));
    for (std::size_t i = 0; i < other.size(); ++i) {
      ASSERT_EQ(other[i], static_cast<std::uint16_t>(7 + i)) << i;
    }
    EXPECT_EQ(values.size(), 100U);
  }
}

}  // namespace
