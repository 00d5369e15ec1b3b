/*
 * Serves reads at offsets counted from a start position by turning them into reads of the input's
 * handle. ReadAt clips a request to the known size, or else to the limit, then sends an aligned
 * one straight to the caller's memory and any other through the bounce buffer. Both ways end in
 * ReadInput, which sorts the result into data, end, unreadable or gone and keeps the error code
 * for LastError.
 */
#include <windows.h>

#include "tools/dd/drive_source.h"

#include <algorithm>
#include <cstring>

#include "tools/dd/read_at.h"

DriveSource::DriveSource(const InputSource& input, std::uint64_t start,
                         std::optional<std::uint64_t> limit, char* bounce, DWORD bounce_size)
    : input_(input), start_(start), limit_(limit), bounce_(bounce), bounce_size_(bounce_size) {
  // Where the input's size is not known, the count is no size either: the
  // input may end before it.
  if (input.size_known) size_ = std::min(input.size > start ? input.size - start : 0,
                                         limit.value_or(UINT64_MAX));
}

SourceRead DriveSource::ReadInput(std::uint64_t at, char* to, DWORD size) {
  DWORD got = 0;
  const DWORD error = ::ReadAt(input_.handle, at, to, size, &got);
  if (error == ERROR_SUCCESS) {
    // A read that succeeds with no bytes is the end, not a failure, so last_error_ keeps its older
    // value.
    return got == 0 ? SourceRead{ReadOutcome::kEnd, 0} : SourceRead{ReadOutcome::kData, got};
  }
  last_error_ = error;
  return SourceRead{MeansTheDriveIsGone(error) ? ReadOutcome::kGone : ReadOutcome::kUnreadable, 0};
}

SourceRead DriveSource::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
  const std::optional<std::uint64_t> end = size_ ? size_ : limit_;
  // With an end of 1000, 200 bytes at 900 become 100; an offset past the end leaves 0.
  if (end && offset + size > *end) size = static_cast<std::size_t>(*end - std::min(offset, *end));
  if (size == 0) return SourceRead{ReadOutcome::kEnd, 0};
  const std::uint64_t at = start_ + offset;
  // A sector of 1 makes every file read count as aligned, so the bounce buffer serves raw devices
  // only.
  const DWORD sector = input_.raw_device ? input_.sector_size : 1;
  const bool aligned = at % sector == 0 && size % sector == 0 &&
                       reinterpret_cast<std::uintptr_t>(to) % sector == 0;
  if (aligned) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 0x7FFFF000u));
    return ReadInput(at, reinterpret_cast<char*>(to), want);
  }
  // The sectors around what is wanted, through the aligned buffer; the
  // rescue takes what comes back as a short read when it is less.
  const std::uint64_t first = at / sector * sector;
  const std::uint64_t skip = at - first;
  // With 512-byte sectors, 100 bytes at 700 give first 512, skip 188 and a span of 512.
  const std::uint64_t span = (skip + size + sector - 1) / sector * sector;
  const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(span, bounce_size_));
  SourceRead read = ReadInput(first, bounce_, want);
  if (read.outcome != ReadOutcome::kData) return read;
  // The input stopped before the first wanted byte, so there is nothing to hand over.
  if (read.count <= skip) return SourceRead{ReadOutcome::kEnd, 0};
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(read.count - skip, size));
  std::memcpy(to, bounce_ + skip, count);
  return SourceRead{ReadOutcome::kData, count};
}
