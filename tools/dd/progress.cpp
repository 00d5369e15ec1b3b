/*
 * Times a copy with the performance counter and writes its progress lines and closing summary to
 * standard error. The clock made at the start goes into each later call and carries the state they
 * share: the starting tick, the tick at which the next line is due, and whether a line was shown,
 * which the summary has to know.
 */
#include <windows.h>

#include "tools/dd/progress.h"

#include <cinttypes>
#include <cstdio>

#include "tools/dd/progress_text.h"
#include "tools/dd/report.h"

namespace {

constexpr int kLinesPerSecond = 2;

double SecondsSince(const ProgressClock& clock, const LARGE_INTEGER& now) {
  return static_cast<double>(now.QuadPart - clock.started.QuadPart) /
         static_cast<double>(clock.ticks_per_second.QuadPart);
}

}  // namespace

ProgressClock StartProgressClock(bool enabled) {
  ProgressClock clock;
  clock.enabled = enabled;
  QueryPerformanceFrequency(&clock.ticks_per_second);
  QueryPerformanceCounter(&clock.started);
  // At 10,000,000 ticks a second the first line falls due 5,000,000 ticks after the start.
  clock.next_line.QuadPart =
      clock.started.QuadPart + clock.ticks_per_second.QuadPart / kLinesPerSecond;
  return clock;
}

void ReportProgress(ProgressClock* clock, const CopyTally& tally, std::uint64_t size) {
  if (!clock->enabled) return;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (now.QuadPart < clock->next_line.QuadPart) return;
  // Counted from now and not from the due time just passed, so one long read is followed by one
  // line, not by a burst of late ones.
  clock->next_line.QuadPart = now.QuadPart + clock->ticks_per_second.QuadPart / kLinesPerSecond;
  // A carriage return and no line feed: a terminal shows the line in place.
  WriteToStandardError(
      ProgressText(tally.bytes, SecondsSince(*clock, now), size, tally.unreadable.count) + "\r");
  clock->line_shown = true;
}

void ReportLastProgress(ProgressClock* clock, const CopyTally& tally, std::uint64_t size) {
  if (!clock->enabled) return;
  // A due time of 0 has passed at any counter value, so the time check in ReportProgress lets this
  // line through.
  clock->next_line.QuadPart = 0;
  ReportProgress(clock, tally, size);
}

void ReportSummary(const ProgressClock& clock, const CopyTally& tally) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  char records[128] = {};
  std::snprintf(records, sizeof records,
                "%" PRIu64 "+%" PRIu64 " records in\r\n%" PRIu64 "+%" PRIu64 " records out\r\n",
                tally.full_in, tally.partial_in, tally.full_out, tally.partial_out);
  // A progress line ends in a carriage return alone, so without this line break the records would
  // be written over it.
  std::string summary = std::string(clock.line_shown ? "\r\n" : "") + records +
                        BytesCopiedText(tally.bytes, SecondsSince(clock, now)) + "\r\n";
  if (tally.unreadable.count > 0) summary += UnreadableText(tally.unreadable) + "\r\n";
  if (tally.unreadable.untried_bytes > 0) {
    summary += UntriedText(tally.unreadable.untried_bytes) + "\r\n";
  }
  WriteToStandardError(summary);
}
