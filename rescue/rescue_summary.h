#pragma once
// What a rescue came to, for the programs' closing lines.

#include <cstdint>
#include <optional>

#include "rescue/rescue_run.h"

enum class Verdict {
  kWhole,            // every byte read, to the end of the source
  kUnreadableParts,  // the source was there to the end, but sectors failed or were left untried
  kGone,             // the source went away at `verdict_at`
  kEndedEarly,       // it gave nothing more from `verdict_at` on, before the size it told
  kEndNotFound,      // unreadable from `verdict_at` on, and its size is not known
};

struct RescueSummary {
  Verdict verdict = Verdict::kWhole;
  std::uint64_t verdict_at = 0;
  std::uint64_t size = 0;  // of the map: the source as far as it is known
  std::uint64_t bytes_rescued = 0;
  // Sectors of the grid that failed when read on their own; only their
  // bytes that were not read are zeros.
  std::uint64_t sectors_failed = 0;
  std::optional<std::uint64_t> first_failed_sector;  // byte offsets
  std::optional<std::uint64_t> last_failed_sector;
  // Neither read nor found bad within the budget: zeros too, counted apart.
  std::uint64_t bytes_untried = 0;
  std::uint64_t failed_reads = 0;
};

RescueSummary Summarize(const RescueRun& run);
