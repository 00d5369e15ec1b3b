/*
 * Drives a rescue over a simulated card, then holds the result against the card's own log.
 * RescueCard collects the run, its summary and the image; BrokenInvariants walks the map range by
 * range and recounts what the summary claims, asking NothingReadableMayBeLost whether full
 * recovery can be demanded. RandomCase draws layouts and options for such runs from a Choices. The
 * checks need a card that logs and a run that kept its image, since they compare bytes in both.
 */
#include "tests/support/rescue_check.h"

#include <algorithm>
#include <cstring>

#include "rescue/first_pass.h"
#include "rescue/later_phases.h"

namespace {

constexpr std::uint64_t kSector = 512;

// Grows the image with zeros up to the end of the write and never shrinks it, so gaps between
// writes stay zero, as the checks on unread ranges expect.
void WriteAt(std::vector<std::uint8_t>* image, std::uint64_t offset, const std::uint8_t* data,
             std::size_t size) {
  const auto end = static_cast<std::size_t>(offset + size);
  if (image->size() < end) image->resize(end, 0);
  std::memcpy(image->data() + offset, data, size);
}

// The first offset in [begin, end) whose flag is not `set`, else `end`.
std::uint64_t FirstOther(const std::vector<std::uint8_t>& flags, std::uint64_t begin,
                         std::uint64_t end, bool set) {
  const auto first = flags.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = flags.begin() + static_cast<std::ptrdiff_t>(end);
  const auto found = std::find(first, last, set ? 0 : 1);
  return begin + static_cast<std::uint64_t>(found - first);
}

// The first offset in [begin, end) where the image holds other than the
// card's bytes (`read`) or zeros, else `end`.
std::uint64_t FirstWrongByte(const std::vector<std::uint8_t>& image, std::uint64_t begin,
                             std::uint64_t end, bool read) {
  for (std::uint64_t at = begin; at < end; ++at) {
    // Bytes beyond the image count as zeros: it grows only as far as something was written, so a
    // short one is still right over unread ranges.
    const std::uint8_t byte = at < image.size() ? image[static_cast<std::size_t>(at)] : 0;
    if (byte != (read ? PatternByte(at) : 0)) return at;
  }
  return end;
}

std::string At(const char* what, std::uint64_t offset) {
  return std::string(what) + " at " + std::to_string(offset);
}

}  // namespace

// Runs the first pass until it gives a block of size 0, then the later phases, whose data comes
// through the callback. The summary is made last so that it covers both.
RescueOutcome RescueCard(SimulatedCard& card, const RescueOptions& options, std::size_t block,
                         bool keep_image, std::function<bool()> stop_requested) {
  RescueOutcome outcome;
  outcome.run = StartRescue(card, options);
  outcome.run.stop_requested = std::move(stop_requested);
  std::vector<std::uint8_t> buffer(block);
  std::uint64_t expected = 0;
  for (;;) {
    const Block next = NextBlock(&outcome.run, buffer.data(), block);
    if (next.size == 0) break;
    // `expected` starts at 0, so the first block must start there. After 512 bytes at 0 the next
    // has to be at 512; one break clears the flag for good.
    if (next.offset != expected) outcome.blocks_in_order = false;
    expected = next.offset + next.size;
    if (keep_image) WriteAt(&outcome.image, next.offset, buffer.data(), next.size);
  }
  RunLaterPhases(&outcome.run,
                 [&](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
                   outcome.bytes_recovered_later += size;
                   if (keep_image) WriteAt(&outcome.image, offset, data, size);
                 });
  outcome.summary = Summarize(outcome.run);
  return outcome;
}

std::vector<std::string> BrokenInvariants(const SimulatedCard& card, const RescueOutcome& outcome) {
  std::vector<std::string> broken;
  const FaultLayout& layout = card.Layout();
  const RescueSummary& summary = outcome.summary;
  const CardLog& log = card.Log();
  const RescueMap& map = outcome.run.map;
  if (!outcome.blocks_in_order) broken.push_back("first pass blocks out of order");
  // Where the size is not told, the map may go on past the card: by less
  // than a sector where the last one failed, or where the end could not be
  // found (the budget ran out, the rescue stopped, the card went unseen). Nothing there may count as
  // read; what the map says there is taken as it is.
  const RescueOptions& options = outcome.run.options;
  bool past_the_card_allowed = false;
  if (!layout.size_told && summary.size > layout.size) {
    // A card gone before anything was read fails past its end as inside.
    const bool gone_unnoticeably = card.IsGone() && !outcome.run.good_sector;
    const bool end_not_looked_for = outcome.run.failed.later >= options.failed_read_budget ||
                                    outcome.run.stop != StopReason::kNone || gone_unnoticeably;
    // A card of 1000 bytes mapped as 1024 is 24 over, less than a sector, and passes. Mapped as
    // 1512 it is 512 over and needs one of the reasons above.
    past_the_card_allowed = end_not_looked_for || summary.size - layout.size < kSector;
    for (const MapRange& range : map.ranges) {
      if (range.status == RangeStatus::kFinished && range.End() > layout.size) {
        past_the_card_allowed = false;
      }
    }
  }
  if (MapEnd(map) != summary.size || (summary.size > layout.size && !past_the_card_allowed)) {
    broken.push_back("map larger than the card");
    // The totals below take the part past the card from the map, so they mean nothing once that
    // part is ruled out.
    return broken;
  }
  const std::uint64_t card_end = std::min(layout.size, summary.size);
  // Range by range: read by the card exactly where finished, the card's
  // bytes there and zeros elsewhere, bad exactly where a read within a
  // sector failed and nothing was read.
  std::uint64_t untried = 0;
  std::uint64_t sectors_failed = 0;
  std::uint64_t last_failed_sector = UINT64_MAX;
  std::uint64_t first_failed_at = UINT64_MAX;
  for (const MapRange& range : map.ranges) {
    const std::uint64_t end = std::min(range.End(), card_end);
    if (range.pos >= end) continue;
    const bool finished = range.status == RangeStatus::kFinished;
    const bool bad = range.status == RangeStatus::kBadSector;
    if (const std::uint64_t at = FirstOther(log.given, range.pos, end, finished); at < end) {
      broken.push_back(At(finished ? "finished but never read" : "read but not finished", at));
    }
    if (const std::uint64_t at = FirstWrongByte(outcome.image, range.pos, end, finished);
        at < end) {
      broken.push_back(At(finished ? "wrong byte" : "not zero", at));
    }
    if (!finished) {
      // A bad range needs a failed read within one sector at each byte; other unfinished ranges
      // must have none. Finished ranges are left out, as a sector may fail once and still be read
      // later.
      if (const std::uint64_t at = FirstOther(log.failed_alone, range.pos, end, bad); at < end) {
        broken.push_back(At(bad ? "bad but never failed" : "failed but not bad", at));
      }
    }
    if (!finished && !bad) untried += end - range.pos;
    if (bad) {
      // The end is exclusive, hence end - 1: a bad range from 1024 to 2048 covers sectors 2 and 3,
      // not 4. A sector shared with the bad range before counts once.
      for (std::uint64_t sector = range.pos / kSector; sector <= (end - 1) / kSector; ++sector) {
        if (sector == last_failed_sector) continue;
        last_failed_sector = sector;
        if (first_failed_at == UINT64_MAX) first_failed_at = sector * kSector;
        ++sectors_failed;
      }
    }
    if (broken.size() > 8) return broken;
  }
  for (std::size_t i = static_cast<std::size_t>(summary.size); i < outcome.image.size(); ++i) {
    if (outcome.image[i] != 0) {
      broken.push_back(At("not zero past the end", i));
      break;
    }
  }
  for (const Span& span : UnsettledSpans(map, Span{card_end, summary.size})) untried += span.Size();
  for (const Span& span :
       SpansOfWithin(map, RangeStatus::kBadSector, Span{card_end, summary.size})) {
    for (std::uint64_t s = span.begin / kSector; s <= (span.end - 1) / kSector; ++s) {
      // `last_failed_sector` carries over from the loop above: on a card of 1000 bytes with a bad
      // range from 512 to 1024, sector 1 was counted there and is met again here.
      if (s == last_failed_sector) continue;
      last_failed_sector = s;
      if (first_failed_at == UINT64_MAX) first_failed_at = s * kSector;
      ++sectors_failed;
    }
  }
  if (summary.bytes_untried != untried) {
    broken.push_back("untried " + std::to_string(summary.bytes_untried) + ", truly " +
                     std::to_string(untried));
  }
  if (summary.sectors_failed != sectors_failed) {
    broken.push_back("failed sectors " + std::to_string(summary.sectors_failed) + ", truly " +
                     std::to_string(sectors_failed));
  }
  if (sectors_failed > 0 && (summary.first_failed_sector != first_failed_at ||
                             summary.last_failed_sector != last_failed_sector * kSector)) {
    broken.push_back("first or last failed sector wrong");
  }
  const bool whole = summary.verdict == Verdict::kWhole;
  if (whole != (untried == 0 && sectors_failed == 0 && outcome.run.stop == StopReason::kNone)) {
    broken.push_back("verdict whole is wrong");
  }
  if (whole && card.IsGone()) broken.push_back("whole, but the card is gone");
  if (summary.verdict == Verdict::kGone && !card.IsGone()) broken.push_back("gone, but it is not");
  // A pull that reads as unreadable looks like a card dead all along, so the verdict is held to
  // this only once a good sector was seen. An early end is accepted too.
  if (card.IsGone() && outcome.run.good_sector && summary.verdict != Verdict::kGone &&
      summary.verdict != Verdict::kEndedEarly) {
    broken.push_back("the card is gone, not said");
  }
  if (summary.failed_reads != card.FailedReads()) {
    broken.push_back("failed reads " + std::to_string(summary.failed_reads) + ", truly " +
                     std::to_string(card.FailedReads()));
  }
  if (card.FailedReads() >
      FirstPassFailedReadBound(summary.size, options) + options.failed_read_budget + 1) {
    broken.push_back("failed reads over the bound: " + std::to_string(card.FailedReads()));
  }
  if (NothingReadableMayBeLost(layout, options)) {
    std::uint64_t readable_from = 0;
    // One more stretch than there are bad ranges, so the loop runs once past the list and ends the
    // last stretch at the card's size. With one bad range from 1024 to 2048 on 16384 bytes it
    // checks 0 to 1024 and 2048 to 16384.
    for (std::size_t i = 0; i <= layout.bad.size(); ++i) {
      const std::uint64_t readable_to = i < layout.bad.size() ? layout.bad[i].begin : layout.size;
      const std::uint64_t lost = FirstOther(log.given, readable_from, readable_to, true);
      if (lost < readable_to) {
        broken.push_back(At("readable but lost", lost));
        break;
      }
      if (i < layout.bad.size()) readable_from = layout.bad[i].end;
    }
    if (untried != 0) broken.push_back("left untried with budget to spare");
  }
  return broken;
}

bool NothingReadableMayBeLost(const FaultLayout& layout, const RescueOptions& options) {
  // A patch costs at most its sectors, split probes and a few trims.
  constexpr std::uint64_t kFailedReadsPerPatch = 200;
  constexpr std::uint64_t kLargest = 64u << 10;
  if (layout.gone_at_offset || layout.gone_after_failures || layout.ends_early_at) return false;
  if (!layout.size_told) return false;  // a bad patch may then pass for the end
  // A 64 KiB patch has 128 sectors, which leaves 72 failed reads for its probes and trims. Four
  // patches need a budget of 800.
  if (layout.bad.size() * kFailedReadsPerPatch > options.failed_read_budget) return false;
  for (std::size_t i = 0; i < layout.bad.size(); ++i) {
    if (layout.bad[i].Size() > kLargest) return false;
    if (i > 0 && layout.bad[i].begin - layout.bad[i - 1].end < kLargest) return false;
  }
  return true;
}

// Draws a power of two, then a number from there to just below the next: for 1 to 256 the exponent
// is 0 to 8, and 5 gives 32 to 63. Results outside are clamped, so 256 to 511 become 256 and small
// exponents give `low`. `low` must not exceed `high`.
std::uint64_t Choices::LogBetween(std::uint64_t low, std::uint64_t high) {
  std::uint64_t bits = 0;
  while ((high >> bits) > 1) ++bits;
  const std::uint64_t top = std::uint64_t{1} << Below(bits + 1);
  return std::clamp(top + Below(top), low, high);
}

namespace {

// `size` itself can come out, as 1024 gives 0, 512 or 1024; AddBad drops a range that starts
// there. The + 1 also keeps the bound above 0.
std::uint64_t SectorOffset(Choices& choices, std::uint64_t size) {
  return choices.Below(size / kSector + 1) * kSector;
}

void AddBad(std::vector<Span>* bad, std::uint64_t begin, std::uint64_t end, std::uint64_t size) {
  end = std::min(end, size);
  if (begin < end) bad->push_back(Span{begin, end});
}

// Adds up to three kinds of fault, possibly the same one again, or none. Ranges come in the order
// drawn and may overlap, so RandomCase joins them afterwards. The card must hold at least one
// sector, the low end of the draws up to `size`.
void AddFaults(Choices& choices, FaultLayout* layout) {
  const std::uint64_t size = layout->size;
  std::vector<Span>& bad = layout->bad;
  const std::uint64_t kinds = choices.Below(4);
  for (std::uint64_t k = 0; k < kinds; ++k) {
    switch (choices.Below(4)) {
      case 0:  // isolated bad sectors
        for (std::uint64_t n = choices.Between(1, 16); n > 0; --n) {
          const std::uint64_t at = SectorOffset(choices, size);
          AddBad(&bad, at, at + kSector, size);
        }
        break;
      case 1:  // patches of 1 to 256 sectors, at any sector
        for (std::uint64_t n = choices.Between(1, 6); n > 0; --n) {
          const std::uint64_t at = SectorOffset(choices, size);
          AddBad(&bad, at, at + choices.LogBetween(1, 256) * kSector, size);
        }
        break;
      case 2: {  // a worn stretch: bad and good runs of 4 KiB to 8 MiB
        std::uint64_t at = SectorOffset(choices, size);
        const std::uint64_t end = at + choices.LogBetween(kSector, size) / kSector * kSector;
        while (at < end && at < size) {
          const std::uint64_t bad_run = choices.LogBetween(4096, 8u << 20) / kSector * kSector;
          AddBad(&bad, at, std::min(at + bad_run, end), size);
          at += bad_run + choices.LogBetween(4096, 8u << 20) / kSector * kSector;
        }
        break;
      }
      default: {  // a dead stretch, up to the whole card
        const std::uint64_t at = choices.Below(4) == 0 ? 0 : SectorOffset(choices, size);
        AddBad(&bad, at, at + choices.LogBetween(kSector, size) / kSector * kSector, size);
        break;
      }
    }
  }
}

// Patches of at most 64 KiB at least 64 KiB apart: where nothing readable
// may be lost.
void AddSpacedPatches(Choices& choices, FaultLayout* layout, std::uint64_t patches) {
  std::uint64_t at = SectorOffset(choices, 128u << 10);
  for (; patches > 0 && at < layout->size; --patches) {
    const std::uint64_t patch = choices.LogBetween(1, 128) * kSector;
    AddBad(&layout->bad, at, at + patch, layout->size);
    // Steps over the uncut patch plus 64 KiB, so the smallest gap just meets what
    // NothingReadableMayBeLost asks. The 128 sectors above likewise come to its 64 KiB limit.
    at += patch + (64u << 10) + SectorOffset(choices, 512u << 10);
  }
}

}  // namespace

// Draws the card, the options, the faults and then the block size. Adding, dropping or moving a
// draw shifts those after it, so the same seed or fuzz input then builds another case.
RescueCase RandomCase(Choices& choices) {
  RescueCase rescue;
  FaultLayout& layout = rescue.layout;
  layout.size = choices.LogBetween(16u << 10, 1u << 20) / kSector * kSector;
  if (choices.Below(8) == 0) layout.size += choices.Between(1, kSector - 1);  // a part sector last
  layout.size_told = choices.Below(8) != 0;
  layout.answer =
      choices.Below(2) == 0 ? FailureAnswer::kFailsWhole : FailureAnswer::kShortBeforeBad;
  layout.odd_short_reads = choices.Below(2) == 0;
  if (choices.Below(4) == 0) layout.short_read_shortfall = choices.Between(1, 2 * kSector);
  RescueOptions& options = rescue.options;
  const bool spaced = choices.Below(3) == 0;
  // Half the cases keep the default budget; the others get 0 to 63 or 0 to 2999, so that running
  // out is tried too.
  if (choices.Below(2) == 0) {
    options.failed_read_budget = choices.Below(3) == 0 ? choices.Below(64) : choices.Below(3000);
  }
  options.cluster_size = std::size_t{1} << choices.Between(12, 16);
  options.first_skip = std::uint64_t{1} << choices.Between(12, 17);
  options.max_skip = options.first_skip << choices.Below(12);
  options.scrape_area = std::uint64_t{1} << choices.Between(9, 14);
  options.gone_check_every = static_cast<std::uint32_t>(choices.Between(1, 32));
  options.unknown_size_dead_stretch = choices.LogBetween(64u << 10, 4u << 20);
  if (spaced) {
    AddSpacedPatches(choices, &layout, choices.Between(1, 4));
  } else {
    AddFaults(choices, &layout);
    switch (choices.Below(8)) {
      case 0:
        layout.gone_at_offset = choices.Below(layout.size);
        break;
      case 1:
        layout.gone_after_failures = choices.Below(64);
        break;
      case 2:
        // With an untold size, an early end would look just like a smaller card.
        if (layout.size_told) layout.ends_early_at = choices.Below(layout.size);
        break;
      default:
        break;
    }
    layout.gone_reads_as_unreadable = choices.Below(4) != 0;
  }
  // BadFrom searches by halves and BrokenInvariants walks the gaps between bad ranges, so both
  // need them sorted and apart.
  layout.bad = JoinedSpans(layout.bad);
  rescue.block = static_cast<std::size_t>(std::uint64_t{1} << choices.Between(9, 20));
  if (choices.Below(4) == 0)
    rescue.block = static_cast<std::size_t>(choices.Between(100, 1u << 20));
  return rescue;
}
