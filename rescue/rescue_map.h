#pragma once
// The map of a source in ranges, in GNU ddrescue's model: every byte is
// non-tried, tried and failed in a larger read (non-trimmed), left between
// two trimmed edges (non-scraped), a bad sector, or finished.

#include <cstdint>
#include <limits>
#include <vector>

enum class RangeStatus : char {
  kNonTried = '?',
  kNonTrimmed = '*',
  kNonScraped = '/',
  kBadSector = '-',
  kFinished = '+',
};

// Read, or known to be bad sector by sector: nothing more to do there.
inline bool IsSettled(RangeStatus status) {
  return status == RangeStatus::kFinished || status == RangeStatus::kBadSector;
}

struct MapRange {
  std::uint64_t pos = 0;
  std::uint64_t size = 0;
  RangeStatus status = RangeStatus::kNonTried;
  std::uint64_t End() const { return pos + size; }
};

// A span of offsets [begin, end).
struct Span {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t Size() const { return end - begin; }
};

// `spans` sorted by their beginning, those that overlap or touch joined.
std::vector<Span> JoinedSpans(std::vector<Span> spans);

struct RescueMap {
  // Contiguous from 0 to the end of the source, neighbours of one status merged.
  std::vector<MapRange> ranges;
  // The mapfile's status line: where the rescue is, in which phase and pass.
  std::uint64_t current_pos = 0;
  char current_status = '?';
  int current_pass = 1;
};

// Where the size is not known the map reaches as far as offsets go, until
// the end is found.
constexpr std::uint64_t kUnknownEnd = std::numeric_limits<std::uint64_t>::max();

// A map of `size` bytes, all non-tried.
RescueMap NewMap(std::uint64_t size);
std::uint64_t MapEnd(const RescueMap& map);
// Gives [span.begin, span.end) `status` (clipped to the map).
void SetStatus(RescueMap* map, Span span, RangeStatus status);
// Ends the map at `end`: the source ends there.
void TruncateMap(RescueMap* map, std::uint64_t end);
RangeStatus StatusAt(const RescueMap& map, std::uint64_t pos);
// The ranges of `status`, in offset order.
std::vector<Span> SpansOf(const RescueMap& map, RangeStatus status);
// The runs of unsettled ranges within `within`, neighbours of any unsettled
// status joined, in offset order.
std::vector<Span> UnsettledSpans(const RescueMap& map, Span within);
// The ranges of `status` that meet `within`, clipped to it.
std::vector<Span> SpansOfWithin(const RescueMap& map, RangeStatus status, Span within);
// The run of unsettled ranges around `pos`; empty where `pos` is settled.
Span UnsettledRunAround(const RescueMap& map, std::uint64_t pos);
