#include <windows.h>

#include "tools/dd/block_reader.h"

#include <algorithm>
#include <cstring>

#include "tools/dd/read_at.h"

namespace {

// A failed block is read again in pieces of this size before single sectors:
// a small bad patch then costs one failed piece and its sectors.
constexpr DWORD kRetryPiece = 32 * 1024;

// The first step ahead when skipping, in sectors; it doubles at each failed
// probe.
constexpr std::uint64_t kFirstSkipSectors = 16;

// What a part of the reading ends in: the bytes went into the buffer, the
// input ended there, or reading stopped.
enum class Step { kDone, kEnded, kStopped };

struct Walk {
  BlockReader* reader;
  std::uint64_t position;  // the block's offset in the input
  char* buffer;
  BlockRead* result;

  Step Stop(BlockOutcome outcome, std::uint64_t at, DWORD error) {
    result->outcome = outcome;
    result->stopped_at = at;
    result->error = error;
    result->filled = static_cast<DWORD>(at - position);
    return Step::kStopped;
  }

  // Zeros for [at, at + size): sectors that could not be read.
  void Zeros(std::uint64_t at, DWORD size) {
    std::memset(buffer + (at - position), 0, size);
    UnreadableSectors& unreadable = reader->unreadable;
    const std::uint64_t sectors = (size + reader->sector - 1) / reader->sector;
    if (unreadable.count == 0) unreadable.first = at;
    unreadable.count += sectors;
    unreadable.last = at + (sectors - 1) * reader->sector;
  }

  void Readable(std::uint64_t at) {
    reader->run = 0;
    reader->has_readable = true;
    reader->last_readable = at;
  }

  // One read of [at, at + size). kDone when it read all, kEnded when the
  // input ended within it; `*error` is set when it failed.
  Step ReadSpan(std::uint64_t at, DWORD size, DWORD* error) {
    DWORD got = 0;
    *error = ReadAt(reader->input->handle, at, buffer + (at - position), size, &got);
    if (*error != ERROR_SUCCESS) return Step::kDone;
    if (got > 0) Readable(at);
    if (got < size) {
      result->filled = static_cast<DWORD>(at - position) + got;
      result->at_end = true;
      return Step::kEnded;
    }
    return Step::kDone;
  }

  // Whether a one-sector read at `at` succeeds; `*error` is its error.
  bool SectorReads(std::uint64_t at, DWORD* error) {
    DWORD got = 0;
    *error = ReadAt(reader->input->handle, at, reader->probe, reader->sector, &got);
    if (*error != ERROR_SUCCESS || got == 0) return false;
    reader->has_readable = true;
    reader->last_readable = at;
    return true;
  }

  // A failure right after readable data: if the last sector that was read
  // cannot be read any more either, the drive is gone rather than damaged
  // here (a card pulled out of its reader on Windows fails as a bad sector
  // does, with ERROR_NOT_READY, say).
  bool DriveAnswers() {
    if (!reader->has_readable) return true;
    DWORD error = 0;
    return SectorReads(reader->last_readable, &error);
  }

  // After a run of unreadable sectors that ends before `from`: finds the
  // first readable sector ahead by probes at distances that double, then by
  // halving the last step between an unreadable probe and a readable one.
  // Everything before it becomes zeros unread (zeros_until).
  Step SkipAhead(std::uint64_t from) {
    const InputSource& input = *reader->input;
    const std::uint64_t sector = reader->sector;
    // Without a known end, a long unreadable stretch cannot be told from
    // reading past the end of a device that no longer answers.
    if (!input.size_known) return Stop(BlockOutcome::kDriveGone, from, ERROR_READ_FAULT);
    const std::uint64_t last = input.size == 0 ? 0 : (input.size - 1) / sector * sector;
    std::uint64_t unreadable = from - sector;  // the run's last sector
    std::uint64_t step = kFirstSkipSectors * sector;
    std::uint64_t readable = 0;
    DWORD error = 0;
    for (;;) {
      const std::uint64_t probe = std::min(unreadable + step, last);
      if (probe <= unreadable) {  // the end of the input is unreadable too
        reader->zeros_until = input.size;
        return Step::kDone;
      }
      if (SectorReads(probe, &error)) {
        readable = probe;
        break;
      }
      if (MeansTheDriveIsGone(error)) return Stop(BlockOutcome::kDriveGone, from, error);
      unreadable = probe;
      step *= 2;
    }
    while (readable - unreadable > sector) {
      const std::uint64_t middle = unreadable + (readable - unreadable) / sector / 2 * sector;
      if (SectorReads(middle, &error)) {
        readable = middle;
      } else if (MeansTheDriveIsGone(error)) {
        return Stop(BlockOutcome::kDriveGone, from, error);
      } else {
        unreadable = middle;
      }
    }
    reader->zeros_until = readable;
    return Step::kDone;
  }

  // [at, at + size) one sector at a time: zeros for each that fails, until
  // a run long enough to skip ahead.
  Step SectorBySector(std::uint64_t at, DWORD size) {
    const DWORD sector = reader->sector;
    for (std::uint64_t next = at; next < at + size; next += sector) {
      const DWORD length = static_cast<DWORD>(std::min<std::uint64_t>(sector, at + size - next));
      if (next < reader->zeros_until) {
        Zeros(next, length);
        continue;
      }
      DWORD error = 0;
      const Step step = ReadSpan(next, length, &error);
      if (step != Step::kDone) return step;
      if (error == ERROR_SUCCESS) continue;
      if (MeansTheDriveIsGone(error)) return Stop(BlockOutcome::kDriveGone, next, error);
      Zeros(next, length);
      if (++reader->run >= kUnreadableRunBeforeSkipping) {
        reader->run = 0;
        const Step skipped = SkipAhead(next + sector);
        if (skipped != Step::kDone) return skipped;
      }
    }
    return Step::kDone;
  }

  // [at, at + size), whose read just failed, in pieces, and a piece that
  // fails sector by sector.
  Step ReadAgainInPieces(std::uint64_t at, DWORD size) {
    for (std::uint64_t next = at; next < at + size;) {
      const DWORD length = static_cast<DWORD>(std::min<std::uint64_t>(kRetryPiece, at + size - next));
      Step step = Step::kDone;
      if (next + length <= reader->zeros_until) {
        Zeros(next, length);
      } else if (next < reader->zeros_until) {
        step = SectorBySector(next, length);
      } else {
        DWORD error = 0;
        step = ReadSpan(next, length, &error);
        if (step == Step::kDone && error != ERROR_SUCCESS) {
          if (MeansTheDriveIsGone(error)) return Stop(BlockOutcome::kDriveGone, next, error);
          step = SectorBySector(next, length);
        }
      }
      if (step != Step::kDone) return step;
      next += length;
    }
    return Step::kDone;
  }
};

}  // namespace

BlockRead ReadBlock(BlockReader* reader, std::uint64_t position, char* buffer, DWORD want) {
  BlockRead result;
  Walk walk{reader, position, buffer, &result};
  const std::uint64_t end = position + want;
  std::uint64_t at = position;
  // Sectors skipped over earlier are zeros; the rest is read in one go, and
  // again in pieces if that fails.
  if (at < reader->zeros_until) {
    const DWORD zeros = static_cast<DWORD>(std::min(end, reader->zeros_until) - at);
    walk.Zeros(at, zeros);
    at += zeros;
  }
  if (at < end) {
    DWORD error = 0;
    const Step step = walk.ReadSpan(at, static_cast<DWORD>(end - at), &error);
    if (step == Step::kEnded) return result;
    if (error != ERROR_SUCCESS) {
      if (MeansTheDriveIsGone(error)) {
        walk.Stop(BlockOutcome::kDriveGone, at, error);
        return result;
      }
      if (!reader->noerror) {
        walk.Stop(BlockOutcome::kReadError, at, error);
        return result;
      }
      if (reader->run == 0 && !walk.DriveAnswers()) {
        walk.Stop(BlockOutcome::kDriveGone, at, error);
        return result;
      }
      if (walk.ReadAgainInPieces(at, static_cast<DWORD>(end - at)) != Step::kDone) return result;
    }
  }
  result.filled = want;
  return result;
}
