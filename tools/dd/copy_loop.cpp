#include <windows.h>

#include "tools/dd/copy_loop.h"

#include <algorithm>

#include "tools/dd/block_reader.h"
#include "tools/dd/read_at.h"
#include "tools/dd/report.h"

namespace {

// A block goes out in writes of this size: single writes of a MiB into a new
// file run several times slower at times on Linux under Wine. Measured by
// tests/bench/dd-bench.
constexpr DWORD kWritePiece = 128 * 1024;

bool WriteAll(HANDLE output, const char* data, DWORD size, DWORD* failure) {
  DWORD done = 0;
  while (done < size) {
    DWORD written = 0;
    const DWORD piece = std::min(size - done, kWritePiece);
    if (!WriteFile(output, data + done, piece, &written, nullptr)) {
      *failure = GetLastError();
      return false;
    }
    if (written == 0) {
      *failure = ERROR_DISK_FULL;
      return false;
    }
    done += written;
  }
  return true;
}

// How much the next read asks for: a block, less at the known end of the
// input, and whole sectors on a raw device.
DWORD NextReadSize(const InputSource& input, std::uint64_t block_size, std::uint64_t position) {
  std::uint64_t size = block_size;
  if (input.size_known) {
    const std::uint64_t left = position < input.size ? input.size - position : 0;
    size = std::min(size, left);
  }
  if (input.raw_device)
    size = (size + input.sector_size - 1) / input.sector_size * input.sector_size;
  return static_cast<DWORD>(size);
}

// A raw device is read again in its own sectors; a file in those of a disk.
std::uint32_t RescueSector(const InputSource& input) {
  return input.raw_device ? input.sector_size : 512;
}

// At the known end of the input: whether a read there still gives bytes,
// which would show the size to be wrong.
bool ReadsPastTheEnd(const InputSource& input, char* sector_buffer, std::uint32_t sector) {
  DWORD got = 0;
  return ReadAt(input.handle, input.size, sector_buffer, sector, &got) == ERROR_SUCCESS && got > 0;
}

// The bytes the copy will take where the input's size is known, for the
// progress lines; 0 where it is not.
std::uint64_t BytesToCopy(const InputSource& input, const CopyOperands& operands) {
  if (!input.size_known) return 0;
  const std::uint64_t start = operands.skip * operands.block_size;
  std::uint64_t bytes = input.size > start ? input.size - start : 0;
  if (operands.count_given) bytes = std::min(bytes, operands.count * operands.block_size);
  return bytes;
}

}  // namespace

bool CopyBlocks(const InputSource& opened, HANDLE output, const std::wstring& input_name,
                const std::wstring& output_name, const CopyOperands& operands,
                ProgressClock* progress, CopyTally* tally, std::wstring* error) {
  InputSource input = opened;  // its size is dropped if a read past it succeeds
  const std::uint64_t block_size = operands.block_size;
  std::uint64_t position = operands.skip * block_size;
  // Page-aligned, as raw device reads need: the block, and one sector for
  // reads of single sectors.
  const std::uint32_t sector = RescueSector(input);
  char* buffer = static_cast<char*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(block_size + sector),
                                                 MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (buffer == nullptr) {
    *error = L"cannot allocate a block of " + std::to_wstring(block_size) + L" bytes: " +
             SystemErrorText(GetLastError());
    return false;
  }
  BlockReader reader;
  reader.input = &input;
  reader.noerror = operands.noerror;
  reader.sector = sector;
  reader.probe = buffer + block_size;  // block_size is whole sectors where it matters
  reader.has_readable = input.first_sector_read;
  const std::uint64_t written_from = operands.seek * block_size;
  bool ok = true;
  std::uint64_t expected = BytesToCopy(input, operands);
  std::uint64_t blocks = 0;
  while (!operands.count_given || blocks < operands.count) {
    const DWORD want = NextReadSize(input, block_size, position);
    if (want == 0) {
      if (!input.size_known || position != input.size ||
          !ReadsPastTheEnd(input, reader.probe, sector)) {
        break;
      }
      input.size_known = false;
      expected = 0;
      continue;
    }
    ++blocks;
    const BlockRead read = ReadBlock(&reader, position, buffer, want);
    if (read.filled > 0) ++(read.filled == block_size ? tally->full_in : tally->partial_in);
    DWORD write_failure = 0;
    if (!WriteAll(output, buffer, read.filled, &write_failure)) {
      *error = L"cannot write '" + output_name + L"' at byte " +
               std::to_wstring(written_from + tally->bytes) + L": " +
               SystemErrorText(write_failure);
      ok = false;
      break;
    }
    if (read.filled > 0) ++(read.filled == block_size ? tally->full_out : tally->partial_out);
    tally->bytes += read.filled;
    tally->unreadable = reader.unreadable;
    if (read.outcome == BlockOutcome::kReadError) {
      *error = L"cannot read '" + input_name + L"' at byte " + std::to_wstring(read.stopped_at) +
               L": " + SystemErrorText(read.error);
      ok = false;
      break;
    }
    if (read.outcome == BlockOutcome::kDriveGone) {
      *error = L"the drive is gone: reading '" + input_name + L"' stopped at byte " +
               std::to_wstring(read.stopped_at) + L": " + SystemErrorText(read.error);
      ok = false;
      break;
    }
    if (read.at_end || read.filled == 0) break;
    position += read.filled;
    ReportProgress(progress, *tally, expected);
  }
  // A size that the input's end contradicts says nothing at the end either.
  if (ok) ReportLastProgress(progress, *tally, tally->bytes == expected ? expected : 0);
  VirtualFree(buffer, 0, MEM_RELEASE);
  return ok;
}
