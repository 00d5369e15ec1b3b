/*
 * Keeps the map as a sorted list of touching ranges, so a binary search finds the range that holds
 * an offset. A status change cuts the ranges at both ends of the span, puts the new range between
 * the remainders and merges equal neighbours, which leaves the list contiguous and merged for the
 * next call. The span queries return lists of their own, so a caller can change the map while it
 * loops over a result, whose spans then show the map as it was.
 */
#include "rescue/rescue_map.h"

#include <algorithm>
#include <iterator>

namespace {

// The index of the range holding `pos`, which lies inside the map.
std::size_t IndexAt(const RescueMap& map, std::uint64_t pos) {
  // Finds the first range that starts after `pos`; the one before it holds `pos`. With ranges at 0
  // and 100, offset 99 gives index 0 and 100 gives 1. On an empty map the subtraction would wrap,
  // hence the precondition.
  const auto after =
      std::upper_bound(map.ranges.begin(), map.ranges.end(), pos,
                       [](std::uint64_t at, const MapRange& range) { return at < range.pos; });
  return static_cast<std::size_t>(std::distance(map.ranges.begin(), after)) - 1;
}

// Merges ranges `first` to `last` and one neighbour on each side, in place. Ranges further out
// were not touched and already differ from their neighbours. `kept` is the last range written: an
// equal one adds its size to it, another moves down to the slot after it, and the leftovers are
// erased.
void MergeAround(RescueMap* map, std::size_t first, std::size_t last) {
  std::vector<MapRange>& ranges = map->ranges;
  const std::size_t from = first == 0 ? 0 : first - 1;
  const std::size_t to = std::min(last + 1, ranges.size() - 1);
  std::size_t kept = from;
  for (std::size_t i = from + 1; i <= to; ++i) {
    if (ranges[i].status == ranges[kept].status) {
      ranges[kept].size += ranges[i].size;
    } else {
      ranges[++kept] = ranges[i];
    }
  }
  ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(kept + 1),
               ranges.begin() + static_cast<std::ptrdiff_t>(to + 1));
}

// The ranges that meet `within` and whose status `keep` takes, clipped to
// it, neighbours joined where asked.
template <typename Keep>
std::vector<Span> RangesWithin(const RescueMap& map, Span within, Keep keep, bool join) {
  std::vector<Span> spans;
  // Clipping first also turns an empty map into an empty span, so IndexAt gets only offsets inside
  // the map.
  within.end = std::min(within.end, MapEnd(map));
  if (within.begin >= within.end) return spans;
  for (std::size_t i = IndexAt(map, within.begin);
       i < map.ranges.size() && map.ranges[i].pos < within.end; ++i) {
    const MapRange& range = map.ranges[i];
    if (!keep(range.status)) continue;
    const Span part{std::max(range.pos, within.begin), std::min(range.End(), within.end)};
    // A range that `keep` refused leaves a gap between the two offsets, so spans on either side of
    // it stay apart.
    if (join && !spans.empty() && spans.back().end == part.begin) {
      spans.back().end = part.end;
    } else {
      spans.push_back(part);
    }
  }
  return spans;
}

}  // namespace

RescueMap NewMap(std::uint64_t size) {
  RescueMap map;
  if (size > 0) map.ranges.push_back(MapRange{0, size, RangeStatus::kNonTried});
  return map;
}

std::uint64_t MapEnd(const RescueMap& map) {
  return map.ranges.empty() ? 0 : map.ranges.back().End();
}

void SetStatus(RescueMap* map, Span span, RangeStatus status) {
  span.end = std::min(span.end, MapEnd(*map));
  if (span.begin >= span.end) return;
  const std::size_t first = IndexAt(*map, span.begin);
  // The end is exclusive: without the - 1, a span ending on a range boundary would take in the
  // range after it.
  const std::size_t last = IndexAt(*map, span.end - 1);
  // Copies, because the erase below removes the originals while their remainders are still needed.
  // Setting [512, 1024) inside one range of 4096 bytes gives pieces of 512, 512 and 3072 bytes.
  const MapRange head = map->ranges[first];
  const MapRange tail = map->ranges[last];
  std::vector<MapRange> pieces;
  if (head.pos < span.begin) pieces.push_back({head.pos, span.begin - head.pos, head.status});
  pieces.push_back({span.begin, span.Size(), status});
  if (span.end < tail.End()) pieces.push_back({span.end, tail.End() - span.end, tail.status});
  std::vector<MapRange>& ranges = map->ranges;
  ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(first),
               ranges.begin() + static_cast<std::ptrdiff_t>(last + 1));
  ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(first), pieces.begin(), pieces.end());
  MergeAround(map, first, first + pieces.size() - 1);
}

void TruncateMap(RescueMap* map, std::uint64_t end) {
  std::vector<MapRange>& ranges = map->ranges;
  while (!ranges.empty() && ranges.back().pos >= end) ranges.pop_back();
  // The range that `end` falls into is shortened; a map that already ends earlier is not extended.
  if (!ranges.empty() && ranges.back().End() > end) ranges.back().size = end - ranges.back().pos;
  map->current_pos = std::min(map->current_pos, end);
}

RangeStatus StatusAt(const RescueMap& map, std::uint64_t pos) {
  // `pos` has to be below MapEnd: beyond it the last range would answer, and an empty map has none
  // to index.
  return map.ranges[IndexAt(map, pos)].status;
}

std::vector<Span> SpansOf(const RescueMap& map, RangeStatus status) {
  return SpansOfWithin(map, status, Span{0, MapEnd(map)});
}

std::vector<Span> UnsettledSpans(const RescueMap& map, Span within) {
  return RangesWithin(
      map, within, [](RangeStatus status) { return !IsSettled(status); }, true);
}

std::vector<Span> SpansOfWithin(const RescueMap& map, RangeStatus status, Span within) {
  return RangesWithin(
      map, within, [status](RangeStatus other) { return other == status; }, false);
}

Span UnsettledRunAround(const RescueMap& map, std::uint64_t pos) {
  if (pos >= MapEnd(map)) return Span{pos, pos};
  std::size_t first = IndexAt(map, pos);
  if (IsSettled(map.ranges[first].status)) return Span{pos, pos};
  std::size_t last = first;
  while (first > 0 && !IsSettled(map.ranges[first - 1].status)) --first;
  while (last + 1 < map.ranges.size() && !IsSettled(map.ranges[last + 1].status)) ++last;
  // Whole ranges, so the run can begin well before `pos`.
  return Span{map.ranges[first].pos, map.ranges[last].End()};
}

std::vector<Span> JoinedSpans(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> joined;
  for (const Span& span : spans) {
    if (!joined.empty() && span.begin <= joined.back().end) {
      // The larger end counts, since a span can lie inside the one before: [0, 100) and [10, 20)
      // give [0, 100).
      joined.back().end = std::max(joined.back().end, span.end);
    } else {
      joined.push_back(span);
    }
  }
  return joined;
}
