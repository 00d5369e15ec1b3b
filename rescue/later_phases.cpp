#include "rescue/later_phases.h"

#include <algorithm>
#include <vector>

#include "rescue/source_read.h"

namespace {

bool CanFail(const RescueRun& run) {
  return run.stop == StopReason::kNone && run.failed.later < run.options.failed_read_budget;
}

std::uint64_t Sector(const RescueRun& run) { return run.options.sector_size; }

std::uint64_t AlignUp(std::uint64_t offset, std::uint64_t sector) {
  const std::uint64_t down = AlignDown(offset, sector);
  return down == offset ? offset : down + sector;
}

struct SpanRead {
  Attempt attempt = Attempt::kRead;  // kRead: all of it
  std::uint64_t at = 0;              // where it failed, ended or stopped
};

// Reads all of `span` (at most a cluster), short reads followed by the rest.
SpanRead ReadSpan(RescueRun* run, Span span, const RecoveredBytes& recovered) {
  std::uint64_t at = span.begin;
  while (at < span.end) {
    const std::size_t size = static_cast<std::size_t>(span.end - at);
    const AttemptResult result = TryRead(run, at, run->scratch.data(), size, &run->failed.later);
    if (result.attempt != Attempt::kRead) return SpanRead{result.attempt, at};
    recovered(at, run->scratch.data(), result.count);
    at += result.count;
  }
  return SpanRead{Attempt::kRead, span.end};
}

// The piece of at most a cluster that starts at `from`, ending on the sector
// grid where it can.
Span ForwardPiece(const RescueRun& run, std::uint64_t from, std::uint64_t limit) {
  std::uint64_t end = from + std::min<std::uint64_t>(run.options.cluster_size, limit - from);
  if (end < limit && AlignDown(end, Sector(run)) > from) end = AlignDown(end, Sector(run));
  return Span{from, end};
}

// The piece of at most a cluster that ends at `to`.
Span BackwardPiece(const RescueRun& run, std::uint64_t to, std::uint64_t limit) {
  std::uint64_t begin = to - std::min<std::uint64_t>(run.options.cluster_size, to - limit);
  if (begin > limit && AlignUp(begin, Sector(run)) < to) begin = AlignUp(begin, Sector(run));
  return Span{begin, to};
}

// Reads from span.begin on in clusters until one fails (left non-trimmed);
// returns where the reading stopped, past the piece that failed.
std::uint64_t ReadForward(RescueRun* run, Span span, const RecoveredBytes& recovered) {
  std::uint64_t front = span.begin;
  while (front < span.end && CanFail(*run)) {
    const Span piece = ForwardPiece(*run, front, span.end);
    const SpanRead read = ReadSpan(run, piece, recovered);
    if (read.attempt == Attempt::kFailed) {
      MarkFailed(run, Span{read.at, piece.end});
      return piece.end;  // what failed is not read again from the other side
    }
    if (read.attempt != Attempt::kRead) return read.at;
    front = piece.end;
  }
  return front;
}

// The same backwards from span.end.
void ReadBackward(RescueRun* run, Span span, const RecoveredBytes& recovered) {
  std::uint64_t back = span.end;
  while (back > span.begin && CanFail(*run)) {
    const Span piece = BackwardPiece(*run, back, span.begin);
    const SpanRead read = ReadSpan(run, piece, recovered);
    if (read.attempt == Attempt::kFailed) {
      MarkFailed(run, Span{read.at, piece.end});
    }
    if (read.attempt != Attempt::kRead) return;
    back = piece.begin;
  }
}

bool FinishedAt(const RescueMap& map, std::uint64_t pos) {
  return pos < MapEnd(map) && StatusAt(map, pos) == RangeStatus::kFinished;
}

// One sector-grid piece of `span` after the other from the front (or from
// the back), until one fails, which is bad. Returns what is left.
Span ReadSectorsUntilBad(RescueRun* run, Span span, bool from_the_back,
                         const RecoveredBytes& recovered) {
  while (span.begin < span.end && CanFail(*run)) {
    const Span piece =
        from_the_back
            ? Span{std::max(span.begin, AlignDown(span.end - 1, Sector(*run))), span.end}
            : Span{span.begin,
                   std::min(span.end, AlignDown(span.begin, Sector(*run)) + Sector(*run))};
    const SpanRead read = ReadSpan(run, piece, recovered);
    if (read.attempt == Attempt::kFailed) {
      MarkFailed(run, Span{read.at, piece.end});
    }
    if (from_the_back) {
      span.end = piece.begin;
    } else {
      span.begin = piece.end;
    }
    if (read.attempt != Attempt::kRead) break;
  }
  return span;
}

void TrimSpan(RescueRun* run, Span span, const RecoveredBytes& recovered) {
  if (span.begin > 0 && FinishedAt(run->map, span.begin - 1)) {
    span = ReadSectorsUntilBad(run, span, false, recovered);
  }
  if (FinishedAt(run->map, span.end)) span = ReadSectorsUntilBad(run, span, true, recovered);
  if (span.begin >= span.end || run->stop != StopReason::kNone) return;
  const bool settled_before = span.begin == 0 || IsSettled(StatusAt(run->map, span.begin - 1));
  const bool settled_after =
      span.end >= MapEnd(run->map) || IsSettled(StatusAt(run->map, span.end));
  if (settled_before && settled_after) SetStatus(&run->map, span, RangeStatus::kNonScraped);
}

void TrimWithin(RescueRun* run, Span within, const RecoveredBytes& recovered) {
  for (const Span& span : SpansOfWithin(run->map, RangeStatus::kNonTrimmed, within)) {
    TrimSpan(run, span, recovered);
  }
}

// One probe of a split: where it reads, outwards from it through what is
// unsettled around it, and the new edges trimmed.
void Probe(RescueRun* run, Span probe, const RecoveredBytes& recovered) {
  const Span around = UnsettledRunAround(run->map, probe.begin);
  const SpanRead read = ReadSpan(run, probe, recovered);
  if (read.attempt == Attempt::kFailed) {
    MarkFailed(run, Span{read.at, probe.end});
    if (read.at == probe.begin) return;
  }
  if (read.attempt == Attempt::kStopped || read.attempt == Attempt::kEnd) return;
  if (read.attempt == Attempt::kRead) {
    ReadForward(run, Span{probe.end, std::min(around.end, MapEnd(run->map))}, recovered);
  }
  ReadBackward(run, Span{around.begin, probe.begin}, recovered);
  TrimWithin(run, around, recovered);
}

void NotePhase(RescueRun* run, char status, int pass) {
  run->map.current_status = status;
  run->map.current_pass = pass;
}

}  // namespace

void FindEndAfterSkip(RescueRun* run, const RecoveredBytes& recovered) {
  RescueMap& map = run->map;
  if (run->size_told || map.ranges.empty() || map.ranges.back().status != RangeStatus::kNonTried) {
    return;
  }
  std::uint64_t low = map.ranges.back().pos;  // the source goes on at least to here
  while (low < MapEnd(map) && CanFail(*run)) {
    const std::uint64_t high = MapEnd(map);
    const std::uint64_t probe = std::max(low, AlignDown(low + (high - low) / 2, Sector(*run)));
    const Span piece{probe, std::min(high, probe + Sector(*run))};
    const SpanRead read = ReadSpan(run, piece, recovered);
    if (read.attempt == Attempt::kFailed) {
      MarkFailed(run, Span{read.at, piece.end});
    }
    if (read.attempt == Attempt::kStopped) return;
    if (read.attempt != Attempt::kEnd) low = piece.end;  // else the map now ends at the probe
  }
}

void ReturnToNonTried(RescueRun* run, const RecoveredBytes& recovered) {
  NotePhase(run, '?', 2);
  for (const Span& span : SpansOf(run->map, RangeStatus::kNonTried)) {
    if (!CanFail(*run)) return;
    const Span area{span.begin, std::min(span.end, MapEnd(run->map))};
    if (area.begin >= area.end) continue;  // the source ended before
    const std::uint64_t front = ReadForward(run, area, recovered);
    ReadBackward(run, Span{front, std::min(area.end, MapEnd(run->map))}, recovered);
  }
}

void TrimEdges(RescueRun* run, const RecoveredBytes& recovered) {
  NotePhase(run, '*', 1);
  TrimWithin(run, Span{0, MapEnd(run->map)}, recovered);
}

void SplitCoarseToFine(RescueRun* run, const RecoveredBytes& recovered) {
  NotePhase(run, '?', 3);
  const std::uint64_t sector = Sector(*run);
  std::uint64_t largest = 0;
  for (const Span& span : UnsettledSpans(run->map, Span{0, MapEnd(run->map)})) {
    largest = std::max(largest, span.Size());
  }
  std::uint64_t spacing = sector;
  while (spacing <= largest / 2) spacing *= 2;
  // Each level probes the grid points of its spacing that no coarser level
  // probed: so the probes of a level lie evenly over all that is unsettled,
  // and an island at least twice the spacing is met by a whole probe.
  for (bool top = true; spacing > run->options.scrape_area && CanFail(*run);
       spacing /= 2, top = false) {
    const std::uint64_t size = std::clamp<std::uint64_t>(AlignDown(spacing / 4, sector), sector,
                                                         run->options.cluster_size);
    for (const Span& span : UnsettledSpans(run->map, Span{0, MapEnd(run->map)})) {
      for (std::uint64_t at = AlignUp(span.begin, spacing); at < span.end && CanFail(*run);) {
        const bool probed_before = !top && (at / spacing) % 2 == 0;
        if (!probed_before && at < MapEnd(run->map) && !IsSettled(StatusAt(run->map, at))) {
          Probe(run, Span{at, std::min(at + size, span.end)}, recovered);
        }
        if (span.end - at <= spacing) break;
        at += spacing;
      }
    }
  }
}

void ScrapeSectors(RescueRun* run, const RecoveredBytes& recovered) {
  NotePhase(run, '/', 1);
  for (const Span& span : UnsettledSpans(run->map, Span{0, MapEnd(run->map)})) {
    Span left{span.begin, std::min(span.end, MapEnd(run->map))};
    while (left.begin < left.end && CanFail(*run)) {
      left = ReadSectorsUntilBad(run, left, false, recovered);
      left.end = std::min(left.end, MapEnd(run->map));  // the end may have been found
    }
    if (!CanFail(*run)) return;
  }
}

void RunLaterPhases(RescueRun* run, const RecoveredBytes& recovered) {
  if (run->stop != StopReason::kNone) return;
  FindEndAfterSkip(run, recovered);
  ReturnToNonTried(run, recovered);
  TrimEdges(run, recovered);
  SplitCoarseToFine(run, recovered);
  ScrapeSectors(run, recovered);
  if (run->stop != StopReason::kNone) return;
  const bool all_finished =
      run->map.ranges.size() == 1 && run->map.ranges[0].status == RangeStatus::kFinished;
  if (!run->map.ranges.empty() && !all_finished && !SourceStillAnswers(run)) {
    StopRescue(run, StopReason::kGone, run->last_failure_at);
  }
  if (run->stop == StopReason::kNone) NotePhase(run, '+', 1);
}
