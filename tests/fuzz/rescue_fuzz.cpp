// A fault layout and options built from the input: the rescue over that
// card must keep every invariant of its property tests.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/support/rescue_check.h"

namespace {

// The input's bytes as choices, 0 once they run out.
class InputChoices : public Choices {
 public:
  InputChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Below(std::uint64_t bound) override {
    std::uint64_t value = 0;
    for (std::uint64_t reach = 1; reach < bound && reach != 0; reach <<= 8) {
      value = value << 8 | (next_ < size_ ? data_[next_++] : 0);
    }
    return value % bound;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputChoices choices(data, size);
  const RescueCase rescue = RandomCase(choices);
  SimulatedCard card(rescue.layout);
  const RescueOutcome outcome = RescueCard(card, rescue.options, rescue.block);
  for (const std::string& broken : BrokenInvariants(card, outcome)) {
    std::fprintf(stderr, "%s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
