#include "rescue/first_pass.h"

#include <algorithm>
#include <cstring>

#include "rescue/source_read.h"

namespace {

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > kUnknownEnd - b ? kUnknownEnd : a + b;
}

// After a failed read ending at `end`: skip ahead, the next skip larger.
void SkipAfterFailure(RescueRun* run, std::uint64_t end) {
  FirstPassCursor& cursor = run->first_pass;
  cursor.skipped_until = std::min(SaturatingAdd(end, cursor.next_skip), MapEnd(run->map));
  cursor.next_skip =
      std::min(SaturatingAdd(cursor.next_skip, cursor.next_skip), run->options.max_skip);
  // Without a told size, nothing readable for this long is where reading
  // ends, unless the source has gone (which the failed read may have found
  // already: then it is not asked again).
  if (run->stop == StopReason::kNone && !run->size_told &&
      cursor.skipped_until - cursor.dead_since >= run->options.unknown_size_dead_stretch) {
    const bool answers = SourceStillAnswers(run);
    StopRescue(run, answers ? StopReason::kEndNotFound : StopReason::kGone,
               answers ? cursor.dead_since : run->last_failure_at);
    TruncateMap(&run->map, cursor.skipped_until);
  }
}

}  // namespace

std::uint64_t FirstPassFailedReadBound(std::uint64_t size, const RescueOptions& options) {
  const std::uint64_t skip = std::max<std::uint64_t>(options.first_skip, 1);
  return size / skip + 1;
}

Block NextBlock(RescueRun* run, std::uint8_t* buffer, std::size_t want) {
  FirstPassCursor& cursor = run->first_pass;
  const Block none{cursor.next, 0};
  const std::uint64_t end = MapEnd(run->map);
  if (run->stop != StopReason::kNone || cursor.next >= end || want == 0) return none;
  run->map.current_status = '?';
  run->map.current_pass = 1;
  const std::uint64_t start = cursor.next;
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(want, end - start));
  if (start < cursor.skipped_until) {
    const std::size_t zeros =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, cursor.skipped_until - start));
    std::memset(buffer, 0, zeros);
    cursor.next += zeros;
    return Block{start, zeros};
  }
  // A short read is data: the block goes on right after it.
  std::size_t filled = 0;
  while (filled < size) {
    const std::uint64_t at = start + filled;
    const AttemptResult result =
        TryRead(run, at, buffer + filled, size - filled, &run->failed.first_pass);
    if (result.attempt == Attempt::kRead) {
      filled += result.count;
      cursor.next_skip = run->options.first_skip;
      continue;
    }
    if (result.attempt == Attempt::kFailed) {
      if (run->failed.in_a_row == 1) cursor.dead_since = at;
      MarkFailed(run, Span{at, start + size});
      std::memset(buffer + filled, 0, size - filled);
      filled = size;
      SkipAfterFailure(run, start + size);
    }
    break;  // failed, or the end, or stopped
  }
  cursor.next = start + filled;
  // Stopped where the size is not known: the map ends where it was handed out.
  if (run->stop != StopReason::kNone && !run->size_told) TruncateMap(&run->map, cursor.next);
  if (filled == 0) return none;
  return Block{start, filled};
}
