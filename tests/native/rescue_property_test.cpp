// The rescue's invariants over random fault layouts (tests/support/
// rescue_check.h): tens of thousands of small cards in every run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "tests/support/rescue_check.h"

#ifndef VELMORA_RESCUE_LAYOUTS_BY_DEFAULT
#define VELMORA_RESCUE_LAYOUTS_BY_DEFAULT 12000
#endif

namespace {

class SeededChoices : public Choices {
 public:
  explicit SeededChoices(std::uint64_t seed) : random_(seed) {}
  std::uint64_t Below(std::uint64_t bound) override { return random_() % bound; }

 private:
  std::mt19937_64 random_;
};

// VELMORA_RESCUE_SEED picks other layouts; a failure names the seed of its
// layout, and VELMORA_RESCUE_SEED=<it> VELMORA_RESCUE_LAYOUTS=1 runs it alone.
std::uint64_t EnvNumber(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text == nullptr ? otherwise : std::strtoull(text, nullptr, 0);
}

std::string Describe(const RescueCase& rescue) {
  std::ostringstream text;
  text << "size " << rescue.layout.size << (rescue.layout.size_told ? "" : " (not told)")
       << ", block " << rescue.block << ", budget " << rescue.options.failed_read_budget
       << ", bad ranges " << rescue.layout.bad.size();
  return text.str();
}

TEST(RescueProperties, HoldOnRandomLayouts) {
  const std::uint64_t first_seed = EnvNumber("VELMORA_RESCUE_SEED", 20240601);
  const std::uint64_t layouts =
      EnvNumber("VELMORA_RESCUE_LAYOUTS", VELMORA_RESCUE_LAYOUTS_BY_DEFAULT);
  std::uint64_t with_faults = 0;
  std::uint64_t where_nothing_may_be_lost = 0;
  std::uint64_t gone = 0;
  for (std::uint64_t seed = first_seed; seed < first_seed + layouts; ++seed) {
    SeededChoices choices(seed);
    const RescueCase rescue = RandomCase(choices);
    SimulatedCard card(rescue.layout);
    const RescueOutcome outcome = RescueCard(card, rescue.options, rescue.block);
    const std::vector<std::string> broken = BrokenInvariants(card, outcome);
    if (!broken.empty()) {
      std::string all;
      for (const std::string& one : broken) all += "\n  " + one;
      FAIL() << "seed " << seed << " (" << Describe(rescue) << "):" << all;
    }
    with_faults += rescue.layout.bad.empty() ? 0 : 1;
    where_nothing_may_be_lost += NothingReadableMayBeLost(rescue.layout, rescue.options) ? 1 : 0;
    gone += card.IsGone() ? 1 : 0;
  }
  if (layouts < 1000) return;  // one layout alone, to reproduce it
  // The layouts must reach every kind of case, or the run proves little.
  EXPECT_GT(with_faults, layouts / 2);
  EXPECT_GT(where_nothing_may_be_lost, layouts / 10);
  EXPECT_GT(gone, layouts / 20);
  RecordProperty("layouts", std::to_string(layouts));
  std::cout << layouts << " layouts: " << with_faults << " with faults, "
            << where_nothing_may_be_lost << " where nothing readable may be lost, " << gone
            << " pulled out\n";
}

}  // namespace
