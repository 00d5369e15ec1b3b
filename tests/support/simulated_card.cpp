/*
 * Plays a faulty card whose bytes are computed, not stored. A read is held against the pull, the
 * card's end and the next bad range, in that order. It then gives data or goes through Fail, which
 * counts it, moves the clock, logs it and may pull the card. Once gone, the card stays gone.
 */
#include "tests/support/simulated_card.h"

#include <algorithm>
#include <utility>

// The size comes from `layout_`, as the parameter has been moved from by then; this needs
// `layout_` declared before `logged_`.
SimulatedCard::SimulatedCard(FaultLayout layout, std::uint64_t logged_size)
    : layout_(std::move(layout)), logged_(layout_.size <= logged_size) {
  if (logged_) {
    log_.given.assign(static_cast<std::size_t>(layout_.size), 0);
    log_.failed_alone.assign(static_cast<std::size_t>(layout_.size), 0);
  }
}

std::optional<std::uint64_t> SimulatedCard::Size() const {
  if (!layout_.size_told) return std::nullopt;
  return layout_.size;
}

// Searches by halves on the exclusive ends, so the ranges must be sorted and apart. With one from
// 1024 to 2048, offset 500 finds it ahead and 2048 does not.
const Span* SimulatedCard::BadFrom(std::uint64_t offset) const {
  const auto found =
      std::upper_bound(layout_.bad.begin(), layout_.bad.end(), offset,
                       [](std::uint64_t at, const Span& bad) { return at < bad.end; });
  return found == layout_.bad.end() ? nullptr : &*found;
}

std::uint64_t SimulatedCard::ReadsAskingOtherThan(std::size_t expected) const {
  return static_cast<std::uint64_t>(
      std::count_if(asked_sizes_.begin(), asked_sizes_.end(),
                    [expected](std::size_t asked) { return asked != expected; }));
}

SourceRead SimulatedCard::Fail(std::uint64_t offset, std::size_t size) {
  ++failed_reads_;
  elapsed_ms_ += layout_.failure_ms;
  const std::uint64_t sector = 512;
  const std::uint64_t end = offset + size;
  const std::uint64_t logged_end = std::min(end, layout_.size);
  // A read of 512 to 1024 lies within one sector; one of 512 to 1025 does not and leaves no mark.
  if (logged_ && offset < logged_end && offset / sector == (end - 1) / sector) {
    std::fill(log_.failed_alone.begin() + static_cast<std::ptrdiff_t>(offset),
              log_.failed_alone.begin() + static_cast<std::ptrdiff_t>(logged_end), 1);
  }
  if (layout_.gone_after_failures && failed_reads_ >= *layout_.gone_after_failures) gone_ = true;
  return SourceRead{ReadOutcome::kUnreadable, 0};
}

SourceRead SimulatedCard::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
  ++reads_;
  if (asked_sizes_.size() < 4096) asked_sizes_.push_back(size);
  if (layout_.gone_at_offset && offset + size > *layout_.gone_at_offset) gone_ = true;
  if (gone_) {
    if (!layout_.gone_reads_as_unreadable) return SourceRead{ReadOutcome::kGone, 0};
    return Fail(offset, size);
  }
  const std::uint64_t end = std::min(layout_.size, layout_.ends_early_at.value_or(layout_.size));
  if (offset >= end || size == 0) return SourceRead{ReadOutcome::kEnd, 0};
  std::uint64_t count = std::min<std::uint64_t>(size, end - offset);
  if (const Span* bad = BadFrom(offset); bad != nullptr && bad->begin < offset + count) {
    if (bad->begin <= offset || layout_.answer == FailureAnswer::kFailsWhole) {
      return Fail(offset, size);
    }
    count = bad->begin - offset;
    if (count <= layout_.short_read_shortfall) return Fail(offset, size);
    count -= layout_.short_read_shortfall;
    // The 1 added makes such a read give at least a byte: with 1000 left and offset 0, the first
    // gives 1 and the second 920.
    if (layout_.odd_short_reads) count = 1 + (short_cut_++ * 7919 + offset) % count;
  }
  for (std::uint64_t i = 0; i < count; ++i) to[i] = PatternByte(offset + i);
  elapsed_ms_ += count / layout_.bytes_per_ms;
  if (logged_) {
    const auto from = log_.given.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto to_end = from + static_cast<std::ptrdiff_t>(count);
    // Counted before the fill below, which would make all these bytes look read again.
    bytes_read_again_ += static_cast<std::uint64_t>(std::count(from, to_end, 1));
    std::fill(from, to_end, 1);
  }
  return SourceRead{ReadOutcome::kData, static_cast<std::size_t>(count)};
}
