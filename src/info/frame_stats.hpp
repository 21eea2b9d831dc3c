// Statistics of a frame's values, and the frames of a sequence that stand out.
#pragma once

#include <cstdint>

struct FrameStats {
  std::uint64_t number = 0;  // counting from 1
  std::uint64_t pixels = 0;
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  double mean = 0;
  double deviation = 0;  // population standard deviation
  std::uint64_t zeros = 0;
  std::uint64_t saturated = 0;
};

enum class OddReason { ALL_ZERO, SATURATED, MEAN_FAR };

struct OddFrame {
  std::uint64_t number = 0;
  OddReason reason = OddReason::MEAN_FAR;
};
