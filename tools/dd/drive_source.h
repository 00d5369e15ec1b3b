#pragma once
// What dd.exe copies, as the rescue reads it: the input from block `skip` on
// (and `count` blocks at most), through ReadFile at an offset. A raw device
// is read in whole sectors at sector offsets into an aligned buffer, as
// Windows asks of it, whatever part of them the rescue wants.

#include <windows.h>

#include <cstdint>
#include <optional>

#include "rescue/source.h"
#include "tools/dd/input.h"

class DriveSource : public RescueSource {
 public:
  // `input` must outlive the source; `bounce` is one aligned buffer of
  // `bounce_size` bytes (whole sectors) for reads that are not aligned.
  DriveSource(const InputSource& input, std::uint64_t start, std::optional<std::uint64_t> limit,
              char* bounce, DWORD bounce_size);

  SourceRead ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) override;
  std::optional<std::uint64_t> Size() const override { return size_; }

  // The system's error of the last read that failed, for dd's messages.
  DWORD LastError() const { return last_error_; }

 private:
  SourceRead ReadInput(std::uint64_t at, char* to, DWORD size);

  const InputSource& input_;
  std::uint64_t start_;                // the input offset of the source's first byte
  std::optional<std::uint64_t> size_;   // where known, from `start_` on, at most the limit
  std::optional<std::uint64_t> limit_;  // count= blocks: nothing is read past them
  char* bounce_;
  DWORD bounce_size_;
  DWORD last_error_ = ERROR_SUCCESS;
};
