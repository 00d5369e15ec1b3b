#pragma once
// The input walked block by block, from block `skip` on, `count` blocks or to
// its end: what the copy's reading side does, apart from the writing.

#include <windows.h>

#include <cstdint>

#include "tools/dd/block_reader.h"
#include "tools/dd/input.h"
#include "tools/dd/operands.h"

struct InputBlocks {
  InputSource input;  // its size is dropped once a read past it gives bytes
  BlockReader reader;
  std::uint64_t block_size = 0;
  std::uint64_t position = 0;
  bool count_given = false;
  std::uint64_t count = 0;
  std::uint64_t blocks = 0;    // read so far
  std::uint64_t expected = 0;  // bytes the copy takes where known, else 0
  bool ended = false;
};

// Ready to read `input` as `operands` say; `sector_buffer` holds one sector
// (aligned) for the reads of single sectors.
void StartInputBlocks(const InputSource& input, const CopyOperands& operands,
                      char* sector_buffer, InputBlocks* blocks);

// Reads the next block into `buffer` (block_size bytes, aligned). False when
// there is none left; the block read last has at_end set, or stopped.
bool NextBlock(InputBlocks* blocks, char* buffer, BlockRead* read);
