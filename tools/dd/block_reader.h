#pragma once
// Reading the input block by block, and with conv=noerror,sync reading past
// what cannot be read: a block whose read fails is read again in pieces, a
// piece that fails sector by sector, and each sector that still fails is
// given as zeros. Once a stretch of sectors in a row has failed, the reader
// skips ahead in growing steps instead, so the reads spent on a long
// unreadable area stay few (see kUnreadableRunBeforeSkipping).

#include <windows.h>

#include <cstdint>

#include "tools/dd/input.h"
#include "tools/dd/unreadable.h"

// Sectors tried one by one and found unreadable, in a row, after which the
// reader stops trying each one and skips ahead. 16 sectors (8 KiB) keeps a
// card's small bad patches (a 4 KiB page, say) exact to the sector, while a
// dead erase block or a dead half of a card costs about 16 + 2 * log2(its
// sectors) failed reads instead of one per sector: on real hardware a failed
// read can take seconds.
constexpr std::uint32_t kUnreadableRunBeforeSkipping = 16;

struct BlockReader {
  const InputSource* input = nullptr;
  bool noerror = false;          // conv=noerror,sync
  std::uint32_t sector = 512;    // what is read again one by one, and zeroed
  char* probe = nullptr;         // one sector, aligned, for reads of one sector
  UnreadableSectors unreadable;
  std::uint64_t zeros_until = 0; // skipped ahead: sectors before it are zeros, unread
  std::uint32_t run = 0;         // unreadable sectors in a row so far
  bool has_readable = false;     // a sector read at `last_readable`
  std::uint64_t last_readable = 0;
};

enum class BlockOutcome { kRead, kReadError, kDriveGone };

struct BlockRead {
  BlockOutcome outcome = BlockOutcome::kRead;
  DWORD filled = 0;      // bytes of the block in the buffer, zeros for unreadable sectors
  bool at_end = false;   // the input ended within the block
  std::uint64_t stopped_at = 0;  // where reading stopped, when it did
  DWORD error = 0;               // and the system's error then
};

// Reads `want` bytes at input offset `position` into `buffer`.
BlockRead ReadBlock(BlockReader* reader, std::uint64_t position, char* buffer, DWORD want);
