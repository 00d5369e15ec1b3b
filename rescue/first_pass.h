#pragma once
// The first pass: what reads easily, in the caller's block size, in offset
// order. A failed read is left non-trimmed and followed by a skip that grows
// while failures go on (capped), left non-tried; both are handed out as
// zeros. On a healthy source this is the whole rescue: one pass, each read
// as large as asked, no byte read twice.

#include <cstddef>
#include <cstdint>

#include "rescue/rescue_run.h"

struct Block {
  std::uint64_t offset = 0;
  std::size_t size = 0;  // 0: the first pass is over
};

// The next block: up to `want` bytes at Block::offset in `buffer`, data where
// read and zeros where not. A block is shorter than asked only at the end of
// the source or where a skipped stretch ends.
Block NextBlock(RescueRun* run, std::uint8_t* buffer, std::size_t want);

// The most failed reads the first pass can spend on `size` bytes: each
// failure is followed by a skip of at least first_skip.
std::uint64_t FirstPassFailedReadBound(std::uint64_t size, const RescueOptions& options);
