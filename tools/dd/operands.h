#pragma once
// The classic operands of dd: if=, of=, bs=, count=, skip=, seek=,
// conv=noerror,sync and the switch --progress. Portable, so that it is tested
// natively too.

#include <cstdint>
#include <string>

struct CopyOperands {
  std::wstring input;   // if=: a file, \\.\X: or an NT device path \\?\Device\...
  std::wstring output;  // of=: the file written
  std::uint64_t block_size = 512;
  bool count_given = false;
  std::uint64_t count = 0;  // blocks to copy, when given
  std::uint64_t skip = 0;   // blocks of the input passed over first
  std::uint64_t seek = 0;   // blocks of the output kept before the first written
  bool progress = false;
  // conv=noerror,sync: go on past unreadable sectors, each written as zeros
  // so that every later byte keeps its offset.
  bool noerror = false;
  // --map FILE (with conv=noerror,sync): what was read, what failed and what
  // was never tried, as a GNU ddrescue mapfile.
  std::wstring map;
};

// The largest block: one buffer of it must fit a 32-bit process with room.
constexpr std::uint64_t kMaxBlockSize = std::uint64_t{1} << 30;

// A number of bytes or blocks: decimal digits with an optional suffix k or K
// (1024), M (1024^2) or G (1024^3). False on anything else or on overflow.
bool ParseSize(const std::wstring& text, std::uint64_t* value);

// Fills `operands` from argv[1..]; false with a one-line `error` (without
// the program name) on an unknown, malformed or missing operand.
bool ParseOperands(int argc, const wchar_t* const* argv, CopyOperands* operands,
                   std::wstring* error);
