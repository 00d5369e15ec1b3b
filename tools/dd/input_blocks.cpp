#include <windows.h>

#include "tools/dd/input_blocks.h"

#include <algorithm>

#include "tools/dd/read_at.h"

namespace {

// How much the next read asks for: a block, less at the known end of the
// input, and whole sectors on a raw device.
DWORD NextReadSize(const InputSource& input, std::uint64_t block_size, std::uint64_t position) {
  std::uint64_t size = block_size;
  if (input.size_known) {
    const std::uint64_t left = position < input.size ? input.size - position : 0;
    size = std::min(size, left);
  }
  if (input.raw_device)
    size = (size + input.sector_size - 1) / input.sector_size * input.sector_size;
  return static_cast<DWORD>(size);
}

// A raw device is read again in its own sectors; a file in those of a disk.
std::uint32_t RescueSector(const InputSource& input) {
  return input.raw_device ? input.sector_size : 512;
}

// At the known end of the input: whether a read there still gives bytes,
// which would show the size to be wrong.
bool ReadsPastTheEnd(const InputSource& input, char* sector_buffer, std::uint32_t sector) {
  DWORD got = 0;
  return ReadAt(input.handle, input.size, sector_buffer, sector, &got) == ERROR_SUCCESS && got > 0;
}

// The bytes the copy will take where the input's size is known, for the
// progress lines; 0 where it is not.
std::uint64_t BytesToCopy(const InputSource& input, const CopyOperands& operands) {
  if (!input.size_known) return 0;
  const std::uint64_t start = operands.skip * operands.block_size;
  std::uint64_t bytes = input.size > start ? input.size - start : 0;
  if (operands.count_given) bytes = std::min(bytes, operands.count * operands.block_size);
  return bytes;
}

}  // namespace

void StartInputBlocks(const InputSource& input, const CopyOperands& operands,
                      char* sector_buffer, InputBlocks* blocks) {
  blocks->input = input;
  blocks->reader = BlockReader{};
  blocks->reader.input = &blocks->input;
  blocks->reader.noerror = operands.noerror;
  blocks->reader.sector = RescueSector(input);
  blocks->reader.probe = sector_buffer;
  blocks->reader.has_readable = input.first_sector_read;
  blocks->block_size = operands.block_size;
  blocks->position = operands.skip * operands.block_size;
  blocks->count_given = operands.count_given;
  blocks->count = operands.count;
  blocks->blocks = 0;
  blocks->expected = BytesToCopy(input, operands);
  blocks->ended = false;
}

bool NextBlock(InputBlocks* blocks, char* buffer, BlockRead* read) {
  InputSource& input = blocks->input;
  while (!blocks->ended && (!blocks->count_given || blocks->blocks < blocks->count)) {
    const DWORD want = NextReadSize(input, blocks->block_size, blocks->position);
    if (want == 0) {
      if (!input.size_known || blocks->position != input.size ||
          !ReadsPastTheEnd(input, blocks->reader.probe, blocks->reader.sector)) {
        break;
      }
      input.size_known = false;
      blocks->expected = 0;
      continue;
    }
    ++blocks->blocks;
    *read = ReadBlock(&blocks->reader, blocks->position, buffer, want);
    blocks->position += read->filled;
    blocks->ended = read->at_end || read->filled == 0 || read->outcome != BlockOutcome::kRead;
    return true;
  }
  blocks->ended = true;
  return false;
}
