#pragma once
// What the rescue reads from: a drive, a file or, in tests, a simulated card.
// Each program gives one of its platform; the rescue itself knows no system.

#include <cstddef>
#include <cstdint>
#include <optional>

enum class ReadOutcome {
  kData,        // `count` bytes read, 1 to the size asked (fewer is a short read, not an end)
  kEnd,         // nothing more: the source ends here
  kUnreadable,  // the source answered, but these bytes cannot be read
  kGone,        // the source is no longer there
};

struct SourceRead {
  ReadOutcome outcome = ReadOutcome::kEnd;
  std::size_t count = 0;
};

class RescueSource {
 public:
  virtual ~RescueSource() = default;
  // Reads up to `size` bytes at `offset` into `to`.
  virtual SourceRead ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) = 0;
  // The source's size in bytes, where the system can tell.
  virtual std::optional<std::uint64_t> Size() const = 0;
};
