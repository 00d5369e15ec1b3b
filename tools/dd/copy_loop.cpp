#include <windows.h>

#include "tools/dd/copy_loop.h"

#include <algorithm>

#include "tools/dd/input_blocks.h"
#include "tools/dd/report.h"

namespace {

// A block goes out in writes of this size. Copying a page-cached 1 GiB file
// under Wine, single writes of a MiB ran 1.5-3 times slower than writes of
// 128 KiB, and writes of 256 KiB ran a little faster again: 0.79-0.94 of cat
// against 0.73-0.81 (tests/bench/dd-bench, taking turns in the same run).
constexpr DWORD kWritePiece = 256 * 1024;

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

// Writes one block and keeps the tally. False, with the one-line `error`,
// when the copy ends in a failure.
bool WriteBlock(const BlockRead& read, const char* data, const UnreadableSectors& unreadable,
                HANDLE output, const std::wstring& input_name, const std::wstring& output_name,
                std::uint64_t block_size, std::uint64_t written_from, CopyTally* tally,
                std::wstring* error) {
  if (read.filled > 0) ++(read.filled == block_size ? tally->full_in : tally->partial_in);
  DWORD write_failure = 0;
  if (!WriteAll(output, data, read.filled, &write_failure)) {
    *error = L"cannot write '" + output_name + L"' at byte " +
             std::to_wstring(written_from + tally->bytes) + L": " + ErrorText(write_failure);
    return false;
  }
  if (read.filled > 0) ++(read.filled == block_size ? tally->full_out : tally->partial_out);
  tally->bytes += read.filled;
  tally->unreadable = unreadable;
  if (read.outcome == BlockOutcome::kReadError) {
    *error = L"cannot read '" + input_name + L"' at byte " + std::to_wstring(read.stopped_at) +
             L": " + ErrorText(read.error);
    return false;
  }
  if (read.outcome == BlockOutcome::kDriveGone) {
    *error = L"the drive is gone: reading '" + input_name + L"' stopped at byte " +
             std::to_wstring(read.stopped_at) + L": " + ErrorText(read.error);
    return false;
  }
  return true;
}

}  // namespace

// Each block is read and then written, in turn. Reading the next blocks on
// a thread of its own while the last is written was measured too, and ran
// at 0.58-0.66 of cat against 0.78-0.92 in turn on the shared two-core
// machine, even with eight blocks to a hand-over: each hand-over between the
// threads is a wait through Wine's server, and the second thread competes
// for the same two cores as the copy's own writing.
bool CopyBlocks(const InputSource& input, HANDLE output, const std::wstring& input_name,
                const std::wstring& output_name, const CopyOperands& operands,
                ProgressClock* progress, CopyTally* tally, std::wstring* error) {
  const std::uint64_t block_size = operands.block_size;
  // Aligned, as raw device reads need: one sector for reads of single
  // sectors, page-aligned, then the block (whole sectors where it matters).
  const SIZE_T sector_room = 64 * 1024;
  char* memory = static_cast<char*>(VirtualAlloc(nullptr,
                                                 sector_room + static_cast<SIZE_T>(block_size),
                                                 MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (memory == nullptr) {
    *error = L"cannot allocate a block of " + std::to_wstring(block_size) + L" bytes: " +
             ErrorText(GetLastError());
    return false;
  }
  char* const block = memory + sector_room;
  InputBlocks blocks;
  StartInputBlocks(input, operands, memory, &blocks);
  const std::uint64_t written_from = operands.seek * block_size;
  bool ok = true;
  BlockRead read;
  while (ok && NextBlock(&blocks, block, &read)) {
    ok = WriteBlock(read, block, blocks.reader.unreadable, output, input_name, output_name,
                    block_size, written_from, tally, error);
    if (ok) ReportProgress(progress, *tally, blocks.expected);
  }
  // A size that the input's end contradicts says nothing at the end either.
  if (ok) ReportLastProgress(progress, *tally, tally->bytes == blocks.expected ? blocks.expected : 0);
  VirtualFree(memory, 0, MEM_RELEASE);
  return ok;
}
