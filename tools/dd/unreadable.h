#pragma once
// What could not be read and was written as zeros: the sectors that failed,
// and apart from them what was never tried within the limit of failed reads.

#include <cstdint>

struct UnreadableSectors {
  std::uint64_t count = 0;
  std::uint64_t first = 0;  // input offsets of the first and the last one
  std::uint64_t last = 0;
  std::uint64_t untried_bytes = 0;
};
