#pragma once
// The sectors that could not be read and were written as zeros.

#include <cstdint>

struct UnreadableSectors {
  std::uint64_t count = 0;
  std::uint64_t first = 0;  // input offsets of the first and the last one
  std::uint64_t last = 0;
};
