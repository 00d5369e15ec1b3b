#pragma once
// One read of the source on behalf of a phase: what it gave goes into the
// map as finished, a failure is counted, and while failures go on the
// source is asked whether it is still there.

#include <cstddef>
#include <cstdint>

#include "rescue/rescue_run.h"

enum class Attempt {
  kRead,     // `count` bytes, now finished in the map
  kFailed,   // unreadable; counted in the phase's counter (run->stop set if now gone)
  kEnd,      // the source ends here (its size was not told); the map ends here now
  kStopped,  // the rescue stops: run->stop says why
};

struct AttemptResult {
  Attempt attempt = Attempt::kStopped;
  std::size_t count = 0;
};

// Reads up to `size` bytes at `offset`, which lies inside the map, into `to`.
AttemptResult TryRead(RescueRun* run, std::uint64_t offset, std::uint8_t* to, std::size_t size,
                      std::uint64_t* failure_counter);

// Marks what a failed read asked for: bad where it lay within one sector,
// else non-trimmed.
void MarkFailed(RescueRun* run, Span asked);

void StopRescue(RescueRun* run, StopReason reason, std::uint64_t at);

// Reads again the sector read before; false when that fails too, so the
// source is gone (counted in failed.gone_checks). True when there is no such
// sector to tell by.
bool SourceStillAnswers(RescueRun* run);

std::uint64_t AlignDown(std::uint64_t offset, std::uint64_t sector);
