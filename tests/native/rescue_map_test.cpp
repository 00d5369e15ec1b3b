/*
 * Marks, truncates and queries rescue maps and compares the result with exact expectations.
 * Markings go in one after another on a new map, and Shape then turns the whole map into one
 * string, so a missed split or merge or a stray range shows up.
 */
#include "rescue/rescue_map.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The map as "pos+size status" words, to compare at a glance.
std::string Shape(const RescueMap& map) {
  std::string shape;
  for (const MapRange& range : map.ranges) {
    // The status values are the printed characters themselves, so the cast writes + for finished,
    // - for a bad sector and * for non-trimmed.
    shape += std::to_string(range.pos) + "+" + std::to_string(range.size) +
             static_cast<char>(range.status) + " ";
  }
  return shape;
}

struct Marking {
  Span span;
  RangeStatus status;
};

struct MapCase {
  const char* name;
  std::vector<Marking> markings;
  const char* shape;
};

class RescueMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(RescueMapTest, MarksSplitAndMergeRanges) {
  RescueMap map = NewMap(100);
  // A later marking overwrites an earlier one: in across_several, finishing 15 to 35 cuts the bad
  // 10 to 20 down to 10+5- and the non-trimmed 30 to 40 down to 35+5*.
  for (const Marking& marking : GetParam().markings) SetStatus(&map, marking.span, marking.status);
  EXPECT_EQ(Shape(map), GetParam().shape);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RescueMapTest,
    testing::Values(
        MapCase{"inside", {{{10, 20}, RangeStatus::kFinished}}, "0+10? 10+10+ 20+80? "},
        MapCase{"at_both_ends",
                {{{0, 10}, RangeStatus::kFinished}, {{90, 100}, RangeStatus::kBadSector}},
                "0+10+ 10+80? 90+10- "},
        MapCase{"neighbours_merge",
                {{{0, 10}, RangeStatus::kFinished},
                 {{20, 30}, RangeStatus::kFinished},
                 {{10, 20}, RangeStatus::kFinished}},
                "0+30+ 30+70? "},
        MapCase{"across_several",
                {{{10, 20}, RangeStatus::kBadSector},
                 {{30, 40}, RangeStatus::kNonTrimmed},
                 {{15, 35}, RangeStatus::kFinished}},
                "0+10? 10+5- 15+20+ 35+5* 40+60? "},
        MapCase{"past_the_end_clipped", {{{95, 200}, RangeStatus::kFinished}}, "0+95? 95+5+ "},
        MapCase{"empty_span_changes_nothing", {{{50, 50}, RangeStatus::kFinished}}, "0+100? "}),
    [](const testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST(RescueMap, TruncatesAtTheEndFound) {
  RescueMap map = NewMap(kUnknownEnd);
  SetStatus(&map, Span{0, 4096}, RangeStatus::kFinished);
  // The cut leaves 5000 - 4096 = 904 untried bytes; the one at 1000 then falls inside the finished
  // range and drops all after it.
  TruncateMap(&map, 5000);
  EXPECT_EQ(Shape(map), "0+4096+ 4096+904? ");
  TruncateMap(&map, 1000);
  EXPECT_EQ(Shape(map), "0+1000+ ");
}

TEST(RescueMap, JoinsUnsettledNeighboursWithinASpan) {
  RescueMap map = NewMap(100);
  SetStatus(&map, Span{10, 20}, RangeStatus::kNonTrimmed);
  SetStatus(&map, Span{20, 30}, RangeStatus::kNonScraped);
  SetStatus(&map, Span{30, 40}, RangeStatus::kBadSector);
  SetStatus(&map, Span{40, 100}, RangeStatus::kFinished);
  // Untried 5 to 10, non-trimmed 10 to 20 and non-scraped 20 to 30 come back as one span, clipped
  // at 5; the bad sectors from 30 on count as settled and end it.
  const std::vector<Span> spans = UnsettledSpans(map, Span{5, 35});
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].begin, 5u);
  EXPECT_EQ(spans[0].end, 30u);
}

}  // namespace
