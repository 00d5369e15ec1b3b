/*
 * Carries out single reads for the phases and turns each outcome into changes of the shared run.
 * Data is marked finished and ends the row of failures; an end stops the rescue or cuts the map. A
 * failure is only counted and checked: the range keeps its status until MarkFailed is called.
 */
#include "rescue/source_read.h"

#include <algorithm>

std::uint64_t AlignDown(std::uint64_t offset, std::uint64_t sector) {
  return offset - offset % sector;
}

void MarkFailed(RescueRun* run, Span asked) {
  if (asked.begin >= asked.end) return;
  const std::uint64_t sector = run->options.sector_size;
  // The end is exclusive, hence the minus one: with 512-byte sectors, 512 to 1024 is one sector,
  // as 1023 / 512 is still 1.
  const bool one_sector = asked.begin / sector == (asked.end - 1) / sector;
  SetStatus(&run->map, asked, one_sector ? RangeStatus::kBadSector : RangeStatus::kNonTrimmed);
}

void StopRescue(RescueRun* run, StopReason reason, std::uint64_t at) {
  if (run->stop != StopReason::kNone) return;
  run->stop = reason;
  run->stopped_at = at;
}

namespace {

// The last whole sector of the grid inside what a read gave, as the one to
// read again later.
void NoteGoodSector(RescueRun* run, std::uint64_t offset, std::size_t count) {
  const std::uint64_t sector = run->options.sector_size;
  // With 512-byte sectors, 1000 bytes at 100 end at 1100, rounded down to 1024, so 512 is noted.
  // 600 bytes at 100 hold no whole sector, and the earlier note stays.
  const std::uint64_t end = AlignDown(offset + count, sector);
  if (end >= offset + sector) run->good_sector = end - sector;
}

}  // namespace

bool SourceStillAnswers(RescueRun* run) {
  if (!run->good_sector) return true;
  const std::uint64_t at = *run->good_sector;
  const std::size_t size = static_cast<std::size_t>(
      std::min<std::uint64_t>(run->options.sector_size, MapEnd(run->map) - at));
  // Bypasses TryRead so that a good answer leaves in_a_row standing; a reset would make the next
  // failure a first one again, with a check after each.
  const SourceRead read = run->source->ReadAt(at, run->check_sector.data(), size);
  if (read.outcome == ReadOutcome::kData && read.count > 0) return true;
  if (read.outcome == ReadOutcome::kUnreadable) ++run->failed.gone_checks;
  return false;
}

AttemptResult TryRead(RescueRun* run, std::uint64_t offset, std::uint8_t* to, std::size_t size,
                      std::uint64_t* failure_counter) {
  if (run->stop_requested && run->stop_requested()) {
    StopRescue(run, StopReason::kStopRequested, offset);
    return {Attempt::kStopped, 0};
  }
  run->map.current_pos = offset;
  const SourceRead read = run->source->ReadAt(offset, to, size);
  switch (read.outcome) {
    case ReadOutcome::kData:
      if (read.count > 0) {
        const std::size_t count = std::min(read.count, size);
        SetStatus(&run->map, Span{offset, offset + count}, RangeStatus::kFinished);
        NoteGoodSector(run, offset, count);
        run->failed.in_a_row = 0;
        return {Attempt::kRead, count};
      }
      [[fallthrough]];  // nothing read is the end
    case ReadOutcome::kEnd:
      if (run->size_told) {
        StopRescue(run, StopReason::kEndedEarly, offset);
        return {Attempt::kStopped, 0};
      }
      TruncateMap(&run->map, offset);
      return {Attempt::kEnd, 0};
    case ReadOutcome::kGone:
      StopRescue(run, StopReason::kGone, offset);
      return {Attempt::kStopped, 0};
    case ReadOutcome::kUnreadable:
      break;
  }
  ++*failure_counter;
  run->last_failure_at = offset;
  const std::uint64_t in_a_row = ++run->failed.in_a_row;
  // With 16, failures 1, 16, 32 and so on are checked.
  if ((in_a_row == 1 || in_a_row % run->options.gone_check_every == 0) &&
      !SourceStillAnswers(run)) {
    StopRescue(run, StopReason::kGone, offset);  // the failure is still this read's
  }
  return {Attempt::kFailed, 0};
}
