#pragma once
// What dd reports about the copy: a progress line every half second while it
// runs (with --progress), and a summary at the end.

#include <windows.h>

#include <cstdint>
#include <string>

struct CopyTally {
  std::uint64_t full_in = 0, partial_in = 0;  // records read: whole blocks, short ones
  std::uint64_t full_out = 0, partial_out = 0;
  std::uint64_t bytes = 0;
};

struct ProgressClock {
  bool enabled = false;
  LARGE_INTEGER started{};
  LARGE_INTEGER next_line{};
  LARGE_INTEGER ticks_per_second{};
  bool line_shown = false;
};

ProgressClock StartProgressClock(bool enabled);

// Writes the progress line when its time has come.
void ReportProgress(ProgressClock* clock, std::uint64_t bytes);

// "N+M records in", "N+M records out" and the bytes line, each on a line.
void ReportSummary(const ProgressClock& clock, const CopyTally& tally);

// "B bytes (X MB, Y MiB) copied, S s, R MB/s": MB are 10^6 bytes.
std::string BytesCopiedText(std::uint64_t bytes, double seconds);
