/*
 * Adds up a rescue's map in one pass: finished bytes, bad sectors, and everything else as untried.
 * The verdict then comes from the stop reason, and only where that gives kWhole do the sums lower
 * it to kUnreadableParts.
 */
#include "rescue/rescue_summary.h"

namespace {

Verdict VerdictOf(StopReason reason) {
  switch (reason) {
    case StopReason::kGone:
      return Verdict::kGone;
    case StopReason::kEndedEarly:
      return Verdict::kEndedEarly;
    case StopReason::kEndNotFound:
      return Verdict::kEndNotFound;
    case StopReason::kNone:
    case StopReason::kStopRequested:  // what it left is counted untried
      break;
  }
  return Verdict::kWhole;
}

}  // namespace

RescueSummary Summarize(const RescueRun& run) {
  RescueSummary summary;
  const std::uint64_t sector = run.options.sector_size;
  summary.size = MapEnd(run.map);
  summary.failed_reads = run.failed.Total();
  std::optional<std::uint64_t> last_counted;  // sector index, so that a sector counts once
  for (const MapRange& range : run.map.ranges) {
    if (range.status == RangeStatus::kFinished) {
      summary.bytes_rescued += range.size;
    } else if (range.status == RangeStatus::kBadSector) {
      std::uint64_t first = range.pos / sector;
      const std::uint64_t last = (range.End() - 1) / sector;
      // Two bad ranges can lie in one sector, with read bytes between them. With 512-byte sectors,
      // 0 to 100 counts sector 0; 300 to 512 also starts there, so first becomes 1, passes last
      // and the range is skipped. This relies on ranges in ascending order.
      if (last_counted && *last_counted >= first) first = *last_counted + 1;
      if (first > last) continue;
      summary.sectors_failed += last - first + 1;
      if (!summary.first_failed_sector) summary.first_failed_sector = first * sector;
      summary.last_failed_sector = last * sector;
      last_counted = last;
    } else {
      summary.bytes_untried += range.size;
    }
  }
  summary.verdict = VerdictOf(run.stop);
  summary.verdict_at = run.stopped_at;
  if (summary.verdict == Verdict::kWhole &&
      (summary.sectors_failed > 0 || summary.bytes_untried > 0)) {
    summary.verdict = Verdict::kUnreadableParts;
  }
  return summary;
}
