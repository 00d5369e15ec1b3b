#pragma once
// A card with faults where a test says, for the rescue's tests: its content
// is computed from the offset (no storage, so a GiB costs nothing), its
// failures cost time on a clock it advances itself, and it keeps a log of
// what it gave and what failed, to check the rescue against.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rescue/rescue_map.h"
#include "rescue/source.h"

// The byte at `offset` of every simulated card: never 0, and different a
// byte, a sector or a block away.
inline std::uint8_t PatternByte(std::uint64_t offset) {
  const std::uint64_t mixed = offset ^ ((offset >> 9) * 131) ^ ((offset >> 17) * 61);
  const auto byte = static_cast<std::uint8_t>(mixed);
  return byte == 0 ? 0xA5 : byte;
}

enum class FailureAnswer {
  kFailsWhole,      // a read that meets a bad range fails whole (a Windows raw device)
  kShortBeforeBad,  // it gives the bytes before the bad range; the read at it fails (Linux)
};

struct FaultLayout {
  std::uint64_t size = 0;
  bool size_told = true;
  std::vector<Span> bad;  // sorted, apart, on the sector grid
  FailureAnswer answer = FailureAnswer::kFailsWhole;
  // With kShortBeforeBad: such reads give a varying count of bytes, down to
  // one, not all that lie before the bad range.
  bool odd_short_reads = false;
  // With kShortBeforeBad: such reads give this many bytes fewer than lie
  // before the bad range, and fail where that leaves none (a read that ends
  // mid-sector, the next one failing although a few good bytes were left).
  std::uint64_t short_read_shortfall = 0;
  // Pulled out once a read reaches this offset, or after this many failed
  // reads; from then on every read fails (as unreadable, as a card pulled
  // from a reader on Windows does, or as gone).
  std::optional<std::uint64_t> gone_at_offset;
  std::optional<std::uint64_t> gone_after_failures;
  bool gone_reads_as_unreadable = true;
  // The size is told, but from here on reads give nothing.
  std::optional<std::uint64_t> ends_early_at;
  std::uint64_t failure_ms = 1000;     // a failed read of worn flash
  std::uint64_t bytes_per_ms = 35000;  // a card's 35 MB/s
};

// What the card saw, where it is small enough to log byte by byte.
struct CardLog {
  std::vector<std::uint8_t> given;         // 1 where a byte was read successfully
  std::vector<std::uint8_t> failed_alone;  // 1 where a read within one sector failed
};

class SimulatedCard : public RescueSource {
 public:
  // Logs byte by byte up to `logged_size` bytes of the card.
  explicit SimulatedCard(FaultLayout layout, std::uint64_t logged_size = 64u << 20);

  SourceRead ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) override;
  std::optional<std::uint64_t> Size() const override;

  const FaultLayout& Layout() const { return layout_; }
  const CardLog& Log() const { return log_; }
  bool Logged() const { return logged_; }
  bool IsGone() const { return gone_; }
  std::uint64_t Reads() const { return reads_; }
  std::uint64_t FailedReads() const { return failed_reads_; }
  std::uint64_t BytesReadAgain() const { return bytes_read_again_; }
  // Reads that gave fewer bytes than asked, or asked other than `expected`.
  std::uint64_t ReadsAskingOtherThan(std::size_t expected) const;
  std::uint64_t ElapsedMs() const { return elapsed_ms_; }

 private:
  SourceRead Fail(std::uint64_t offset, std::size_t size);
  // The first bad range that ends after `offset`, or none.
  const Span* BadFrom(std::uint64_t offset) const;

  FaultLayout layout_;
  bool logged_ = false;
  CardLog log_;
  bool gone_ = false;
  std::uint64_t reads_ = 0;
  std::uint64_t failed_reads_ = 0;
  std::uint64_t bytes_read_again_ = 0;
  std::vector<std::size_t> asked_sizes_;
  std::uint64_t elapsed_ms_ = 0;
  std::uint64_t short_cut_ = 0;  // varies the odd short reads
};
