#include <windows.h>

#include "tools/dd/progress.h"

#include <cinttypes>
#include <cstdio>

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
  clock.next_line.QuadPart =
      clock.started.QuadPart + clock.ticks_per_second.QuadPart / kLinesPerSecond;
  return clock;
}

std::string BytesCopiedText(std::uint64_t bytes, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
  char text[160] = {};
  std::snprintf(
      text, sizeof text, "%" PRIu64 " bytes (%.1f MB, %.1f MiB) copied, %.1f s, %.1f MB/s", bytes,
      static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1048576.0, seconds, rate);
  return text;
}

void ReportProgress(ProgressClock* clock, std::uint64_t bytes) {
  if (!clock->enabled) return;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  if (now.QuadPart < clock->next_line.QuadPart) return;
  clock->next_line.QuadPart = now.QuadPart + clock->ticks_per_second.QuadPart / kLinesPerSecond;
  // A carriage return and no line feed: a terminal shows the line in place.
  WriteToStandardError(BytesCopiedText(bytes, SecondsSince(*clock, now)) + "\r");
  clock->line_shown = true;
}

void ReportSummary(const ProgressClock& clock, const CopyTally& tally) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  char records[128] = {};
  std::snprintf(records, sizeof records,
                "%" PRIu64 "+%" PRIu64 " records in\r\n%" PRIu64 "+%" PRIu64 " records out\r\n",
                tally.full_in, tally.partial_in, tally.full_out, tally.partial_out);
  WriteToStandardError(std::string(clock.line_shown ? "\r\n" : "") + records +
                       BytesCopiedText(tally.bytes, SecondsSince(clock, now)) + "\r\n");
}
