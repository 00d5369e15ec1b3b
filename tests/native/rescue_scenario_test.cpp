// Named cards of the shapes seen in the field, each with the figures it
// must reach.

#include <gtest/gtest.h>

#include <iostream>

#include "rescue/first_pass.h"
#include "rescue/later_phases.h"
#include "tests/support/rescue_check.h"

namespace {

// The units are 64 bits wide so that products such as 2 * kGiB, which is 2^31, do not overflow an
// int.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

void ExpectNoBrokenInvariants(const SimulatedCard& card, const RescueOutcome& outcome) {
  // Each broken invariant is a failure of its own that does not end the test, so the checks after
  // it still run and report.
  for (const std::string& broken : BrokenInvariants(card, outcome)) ADD_FAILURE() << broken;
}

struct HealthyCase {
  std::uint64_t size;
  std::size_t block;
};

class HealthyCard : public testing::TestWithParam<HealthyCase> {};

TEST_P(HealthyCard, IsOnePassOfReadsAsLargeAsAsked) {
  FaultLayout layout;
  layout.size = GetParam().size;
  SimulatedCard card(layout);
  const RescueOutcome outcome = RescueCard(card, RescueOptions{}, GetParam().block);
  ExpectNoBrokenInvariants(card, outcome);
  EXPECT_EQ(outcome.summary.verdict, Verdict::kWhole);
  // Rounded up, so that a part block at the end counts as one read: 8 MiB and 1536 bytes in blocks
  // of 64 KiB make 128 + 1 = 129.
  const std::uint64_t blocks = (layout.size + GetParam().block - 1) / GetParam().block;
  EXPECT_EQ(card.Reads(), blocks);
  // Only the last block is smaller, where the card ends within it.
  EXPECT_EQ(card.ReadsAskingOtherThan(GetParam().block), layout.size % GetParam().block ? 1u : 0u);
  // On a healthy card the first pass settles everything, so no byte may be asked for twice and the
  // later phases have nothing to add.
  EXPECT_EQ(card.BytesReadAgain(), 0u);
  EXPECT_EQ(outcome.bytes_recovered_later, 0u);
}

// The sizes are a whole number of blocks, a remainder of three sectors, and a card smaller than
// one block whose end does not even fall on a sector boundary.
INSTANTIATE_TEST_SUITE_P(Cases, HealthyCard,
                         testing::Values(HealthyCase{32 * kMiB, 1 * kMiB},
                                         HealthyCase{8 * kMiB + 3 * 512, 64 * kKiB},
                                         HealthyCase{3 * kMiB + 7, 8 * kMiB}));

// The card too large to log: what the map says, against the layout.
std::uint64_t FinishedBytesIn(const RescueMap& map, Span span) {
  std::uint64_t bytes = 0;
  for (const MapRange& range : map.ranges) {
    if (range.status != RangeStatus::kFinished) continue;
    // The range is clipped to the span. One that lies outside gives begin >= end, as 0 to 10
    // against 20 to 30 gives 20 and 10, and must be skipped, since the unsigned difference would
    // wrap.
    const std::uint64_t begin = std::max(range.pos, span.begin);
    const std::uint64_t end = std::min(range.End(), span.end);
    if (begin < end) bytes += end - begin;
  }
  return bytes;
}

class DeadGiB : public testing::TestWithParam<FailureAnswer> {};

// The second half of a 2 GiB card is dead to its end. The checks use the map and the totals
// directly, not ExpectNoBrokenInvariants.
TEST_P(DeadGiB, CostsAtMost600FailedReads) {
  FaultLayout layout;
  layout.size = 2 * kGiB;
  layout.bad = {{1 * kGiB, 2 * kGiB}};
  layout.answer = GetParam();
  SimulatedCard card(layout);
  const RescueOutcome outcome = RescueCard(card, RescueOptions{}, 1 * kMiB, false);
  const RescueSummary& summary = outcome.summary;
  EXPECT_LE(card.FailedReads(), 600u);
  EXPECT_EQ(summary.failed_reads, card.FailedReads());
  EXPECT_EQ(summary.verdict, Verdict::kUnreadableParts);
  EXPECT_EQ(summary.bytes_rescued, 1 * kGiB);
  // The total alone could hide a shift between the halves, so the map is also asked whether the
  // finished bytes are those of the readable half.
  EXPECT_EQ(FinishedBytesIn(outcome.run.map, Span{0, kGiB}), kGiB);
  // Each byte of the dead half is accounted for once, in a failed sector or as untried. With so
  // few failed reads for 2,097,152 sectors, nearly all of it has to stay untried.
  EXPECT_EQ(summary.sectors_failed * 512 + summary.bytes_untried, 1 * kGiB);
  // A failed read takes a second: the dead GiB costs minutes.
  EXPECT_LE(card.ElapsedMs(), 11 * 60 * 1000u);
  std::cout << "dead GiB: " << card.FailedReads() << " failed reads ("
            << outcome.run.failed.first_pass << " in the first pass), " << summary.sectors_failed
            << " sectors failed, " << summary.bytes_untried << " bytes untried, "
            << card.ElapsedMs() / 1000 << " s on the card's clock\n";
}

INSTANTIATE_TEST_SUITE_P(Answers, DeadGiB,
                         testing::Values(FailureAnswer::kFailsWhole,
                                         FailureAnswer::kShortBeforeBad));

class WornStretch : public testing::TestWithParam<FailureAnswer> {};

TEST_P(WornStretch, EveryReadableGapIsReadWhole) {
  // From 64 MiB: 1 MiB that cannot be read, then 512 KiB that can, 48 times.
  FaultLayout layout;
  layout.size = 160 * kMiB;
  layout.answer = GetParam();
  std::vector<Span> gaps;
  // One step is 1 MiB + 512 KiB = 1536 KiB, so 48 of them cover 72 MiB, from 64 to 136 MiB, and
  // the last 24 MiB of the card are healthy again.
  for (std::uint64_t i = 0, at = 64 * kMiB; i < 48; ++i, at += 1536 * kKiB) {
    layout.bad.push_back({at, at + kMiB});
    gaps.push_back({at + kMiB, at + kMiB + 512 * kKiB});
  }
  SimulatedCard card(layout, 0);
  // A 1 MiB read that starts in any gap but the last runs into the next bad run, so whole blocks
  // cannot fetch these gaps: smaller reads have to.
  const RescueOutcome outcome = RescueCard(card, RescueOptions{}, 1 * kMiB, false);
  std::uint64_t recovered = 0;
  std::uint64_t gaps_whole = 0;
  for (const Span& gap : gaps) {
    const std::uint64_t read = FinishedBytesIn(outcome.run.map, gap);
    recovered += read;
    // A gap counts only when all of its 512 KiB is finished; one missing sector is enough to leave
    // it out.
    gaps_whole += read == gap.Size() ? 1 : 0;
  }
  EXPECT_EQ(gaps_whole, gaps.size());
  EXPECT_EQ(outcome.summary.bytes_rescued, layout.size - 48 * kMiB);
  // This allows between 39 and 40 failed reads for each of the 48 bad runs, for finding both edges
  // of every run.
  EXPECT_LE(card.FailedReads(), 1900u);
  // What is counted failed lies in the bad runs: only a sector read alone and failed counts.
  EXPECT_LE(outcome.summary.sectors_failed, 48 * kMiB / 512);
  EXPECT_EQ(outcome.summary.sectors_failed * 512 + outcome.summary.bytes_untried, 48 * kMiB);
  std::cout << "worn stretch: " << card.FailedReads() << " failed reads, " << recovered / 512
            << " of " << 48 * 512 * kKiB / 512 << " readable sectors of the gaps, " << gaps_whole
            << " of 48 gaps whole, " << outcome.summary.sectors_failed << " sectors failed, "
            << outcome.summary.bytes_untried / 512 << " sectors untried\n";
}

INSTANTIATE_TEST_SUITE_P(Answers, WornStretch,
                         testing::Values(FailureAnswer::kFailsWhole,
                                         FailureAnswer::kShortBeforeBad));

TEST(StopRequested, EndsTheWayBackBeforeItsNextReadAndLeavesTheRestUntried) {
  FaultLayout layout;
  layout.size = 32 * kMiB;
  layout.bad = {{4 * kMiB, 28 * kMiB}};
  SimulatedCard card(layout);
  std::uint64_t reads_when_asked = 0;
  const RescueOutcome outcome = RescueCard(card, RescueOptions{}, 1 * kMiB, true, [&] {
    // The answer stays true from the 40th failed read on. The read count is kept at the first true
    // only; 0 can mean "not yet asked to stop" because at least 40 reads have been made by then.
    if (card.FailedReads() < 40) return false;
    if (reads_when_asked == 0) reads_when_asked = card.Reads();
    return true;
  });
  ExpectNoBrokenInvariants(card, outcome);
  // An unchanged count shows that no read followed the first true answer.
  EXPECT_EQ(card.Reads(), reads_when_asked);
  EXPECT_EQ(card.FailedReads(), 40u);
  EXPECT_EQ(outcome.summary.verdict, Verdict::kUnreadableParts);
  // The 4 MiB before the dead stretch and the 4 MiB after it are both rescued, so the stop came
  // when the far side had already been read.
  EXPECT_EQ(outcome.summary.bytes_rescued, 8 * kMiB);
  EXPECT_GT(outcome.summary.bytes_untried, 0u);
  EXPECT_EQ(outcome.summary.sectors_failed * 512 + outcome.summary.bytes_untried, 24 * kMiB);
}

TEST(ShortReadBeforeABadRegion, CountsExactlyTheSectorsThatFailed) {
  // A read of 1 MiB gives 524,240 bytes, 48 short of a 4 KiB bad region; the
  // read right after it fails.
  FaultLayout layout;
  layout.size = 4 * kMiB;
  // The bad region starts 524,288 bytes into the block at 2 MiB. The short read ends 48 bytes
  // earlier, inside the last good sector, so that sector arrives only in part and must neither be
  // lost nor be counted as failed.
  const std::uint64_t bad = 2 * kMiB + 512 * kKiB;
  layout.bad = {{bad, bad + 4 * kKiB}};
  layout.answer = FailureAnswer::kShortBeforeBad;
  layout.short_read_shortfall = 48;
  SimulatedCard card(layout);
  const RescueOutcome outcome = RescueCard(card, RescueOptions{}, 1 * kMiB);
  ExpectNoBrokenInvariants(card, outcome);
  EXPECT_EQ(outcome.summary.sectors_failed, 8u);
  // Failed sectors are named by the byte offset of their start, not by number: 4 KiB is 8 sectors,
  // and the last starts 7 * 512 bytes after the first.
  EXPECT_EQ(outcome.summary.first_failed_sector, bad);
  EXPECT_EQ(outcome.summary.last_failed_sector, bad + 7 * 512);
  EXPECT_EQ(outcome.summary.bytes_untried, 0u);
  EXPECT_EQ(outcome.summary.bytes_rescued, layout.size - 4 * kKiB);
  EXPECT_EQ(outcome.summary.verdict, Verdict::kUnreadableParts);
}

// A case sets one of the two triggers for the pull, a number of failed reads or an offset reached,
// and leaves the other empty.
struct GoneCase {
  const char* name;
  std::optional<std::uint64_t> gone_after_failures;
  std::optional<std::uint64_t> gone_at_offset;
  bool reads_as_unreadable;
};

class CardPulledOut : public testing::TestWithParam<GoneCase> {};

TEST_P(CardPulledOut, IsGoneNeverWhole) {
  // A dead stretch from 2 MiB to 6 MiB of an 8 MiB card; the card is pulled
  // while the reader works through it.
  FaultLayout layout;
  layout.size = 8 * kMiB;
  layout.bad = {{2 * kMiB, 6 * kMiB}};
  layout.gone_after_failures = GetParam().gone_after_failures;
  layout.gone_at_offset = GetParam().gone_at_offset;
  layout.gone_reads_as_unreadable = GetParam().reads_as_unreadable;
  SimulatedCard card(layout);
  const RescueOutcome outcome = RescueCard(card, RescueOptions{}, 1 * kMiB);
  ExpectNoBrokenInvariants(card, outcome);
  // Without the pull having happened, the checks below would say nothing about a card that is
  // gone, so the test ends here.
  ASSERT_TRUE(card.IsGone());
  EXPECT_EQ(outcome.summary.verdict, Verdict::kGone);
  // The first 2 MiB read well and neither trigger can fire within them, so the card cannot be
  // found gone any earlier.
  EXPECT_GE(outcome.summary.verdict_at, 2 * kMiB);
  EXPECT_GT(outcome.summary.bytes_untried, 0u);
  // Found within a round of checks of the pull.
  EXPECT_LE(card.FailedReads(), GetParam().gone_after_failures.value_or(0) + 20);
}

// The bound on failed reads follows from the trigger: 22 after 2 failures, 60 after 40, and 20
// where the pull depends on the offset alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardPulledOut,
    testing::Values(GoneCase{"after_2_failures_as_unreadable", 2, std::nullopt, true},
                    GoneCase{"after_40_failures_as_unreadable", 40, std::nullopt, true},
                    GoneCase{"after_40_failures_as_gone", 40, std::nullopt, false},
                    GoneCase{"when_the_stretch_is_reached", std::nullopt, 2 * kMiB, true}),
    [](const testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.name); });

TEST(SizeTold, NothingBeforeItIsAnIncompleteCopy) {
  FaultLayout layout;
  layout.size = 4 * kMiB;
  // The card tells 4 MiB but gives nothing from 1 MiB + 100 on, so the second block brings just
  // 100 bytes. The verdict must name that exact byte, not a block boundary, and the other 3 MiB -
  // 100 bytes stay untried.
  layout.ends_early_at = 1 * kMiB + 100;
  SimulatedCard card(layout);
  const RescueOutcome outcome = RescueCard(card, RescueOptions{}, 1 * kMiB);
  ExpectNoBrokenInvariants(card, outcome);
  EXPECT_EQ(outcome.summary.verdict, Verdict::kEndedEarly);
  EXPECT_EQ(outcome.summary.verdict_at, 1 * kMiB + 100);
  EXPECT_EQ(outcome.summary.bytes_untried, 3 * kMiB - 100);
}

struct UnknownSizeCase {
  const char* name;
  std::uint64_t size;
  std::vector<Span> bad;
  Verdict verdict;
};

class SizeNotTold : public testing::TestWithParam<UnknownSizeCase> {};

TEST_P(SizeNotTold, EndsAtTheFirstNothing) {
  FaultLayout layout;
  layout.size = GetParam().size;
  layout.size_told = false;
  layout.bad = GetParam().bad;
  SimulatedCard card(layout);
  RescueOptions options;
  // This separates the two bad cases below: 8 KiB of bad sectors stay far under 2 MiB and the end
  // behind them is found, while 12 MiB of them go past it and the end is given up.
  options.unknown_size_dead_stretch = 2 * kMiB;
  const RescueOutcome outcome = RescueCard(card, options, 64 * kKiB);
  ExpectNoBrokenInvariants(card, outcome);
  EXPECT_EQ(outcome.summary.verdict, GetParam().verdict);
  // Where the end was not found, there is no size to hold against the layout's.
  if (GetParam().verdict != Verdict::kEndNotFound) {
    EXPECT_EQ(outcome.summary.size, layout.size);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeNotTold,
                         testing::Values(UnknownSizeCase{"empty", 0, {}, Verdict::kWhole},
                                         UnknownSizeCase{
                                             "healthy", 3 * kMiB + 5, {}, Verdict::kWhole},
                                         UnknownSizeCase{"bad_near_the_end",
                                                         3 * kMiB,
                                                         {{3 * kMiB - 8 * kKiB, 3 * kMiB}},
                                                         Verdict::kUnreadableParts},
                                         UnknownSizeCase{"dead_to_the_end",
                                                         16 * kMiB,
                                                         {{4 * kMiB, 16 * kMiB}},
                                                         Verdict::kEndNotFound}),
                         [](const testing::TestParamInfo<UnknownSizeCase>& info) {
                           // The name becomes part of the test's name, where GoogleTest takes only
                           // letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
