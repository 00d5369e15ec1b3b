#pragma once
// What dd reports about the copy: a progress line every half second while it
// runs (with --progress), and a summary at the end.

#include <windows.h>

#include <cstdint>
#include <string>

#include "tools/dd/unreadable.h"

struct CopyTally {
  std::uint64_t full_in = 0, partial_in = 0;  // records read: whole blocks, short ones
  std::uint64_t full_out = 0, partial_out = 0;
  std::uint64_t bytes = 0;
  UnreadableSectors unreadable;
};

struct ProgressClock {
  bool enabled = false;
  LARGE_INTEGER started{};
  LARGE_INTEGER next_line{};
  LARGE_INTEGER ticks_per_second{};
  bool line_shown = false;
};

ProgressClock StartProgressClock(bool enabled);

// Writes the progress line when its time has come: the bytes so far; the
// percent done and the time left where the input's `size` is known (0: not
// known); the unreadable sectors so far when there are any.
void ReportProgress(ProgressClock* clock, const CopyTally& tally, std::uint64_t size);

// The progress line at the end of a copy, whatever the time.
void ReportLastProgress(ProgressClock* clock, const CopyTally& tally, std::uint64_t size);

// "N+M records in", "N+M records out" and the bytes line, each on a line;
// then the unreadable sectors' line when there were any.
void ReportSummary(const ProgressClock& clock, const CopyTally& tally);
