#pragma once
// Runs the rescue over a simulated card the way dd.exe does (first pass
// blocks written in order, later reads written at their offsets) and checks
// what came out against what the card did. Shared by the property tests and
// the fuzz target, which build layouts from their own choices.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rescue/rescue_options.h"
#include "rescue/rescue_run.h"
#include "rescue/rescue_summary.h"
#include "tests/support/simulated_card.h"

struct RescueOutcome {
  std::vector<std::uint8_t> image;  // empty where the card is too large to keep one
  RescueRun run;
  RescueSummary summary;
  bool blocks_in_order = true;  // each first pass block where the one before ended
  std::uint64_t bytes_recovered_later = 0;
};

// `keep_image`: write an image in memory (small cards only). `stop_requested`
// is asked before every read, as a program that can be interrupted asks.
RescueOutcome RescueCard(SimulatedCard& card, const RescueOptions& options, std::size_t block,
                         bool keep_image = true, std::function<bool()> stop_requested = {});

// Every invariant that fails, one sentence each; empty when all hold. The
// card must be logged (small).
std::vector<std::string> BrokenInvariants(const SimulatedCard& card, const RescueOutcome& outcome);

// Bad patches of at most 64 KiB at least 64 KiB apart, few enough for the
// budget, on a card that tells its size, stays and ends where it says: nothing readable may
// be lost.
bool NothingReadableMayBeLost(const FaultLayout& layout, const RescueOptions& options);

// Where a layout's choices come from: a seeded generator, or a fuzz input.
class Choices {
 public:
  virtual ~Choices() = default;
  // A number in [0, bound), bound > 0.
  virtual std::uint64_t Below(std::uint64_t bound) = 0;
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
    return low + Below(high - low + 1);
  }
  // Between low and high, small ones as likely as large ones.
  std::uint64_t LogBetween(std::uint64_t low, std::uint64_t high);
};

struct RescueCase {
  FaultLayout layout;
  RescueOptions options;
  std::size_t block = 0;
};

// A card of 16 KiB to 1 MiB with isolated bad sectors, patches of 1 to 256
// sectors, worn stretches, dead stretches, a pull or an early end, answered
// either way, and options around the defaults.
RescueCase RandomCase(Choices& choices);
