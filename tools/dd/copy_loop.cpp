#include <windows.h>

#include "tools/dd/copy_loop.h"

#include <algorithm>
#include <optional>

#include "rescue/first_pass.h"
#include "rescue/later_phases.h"
#include "rescue/mapfile.h"
#include "rescue/rescue_summary.h"
#include "tools/dd/drive_source.h"
#include "tools/dd/read_at.h"
#include "tools/dd/report.h"

namespace {

// A block goes out in writes of this size. Copying a page-cached 1 GiB file
// under Wine, single writes of a MiB ran 1.5-3 times slower than writes of
// 128 KiB, and writes of 256 KiB ran a little faster again: 0.79-0.94 of cat
// against 0.73-0.81 (tests/bench/dd-bench, taking turns in the same run).
constexpr DWORD kWritePiece = 256 * 1024;

// Room before the block for reads that are not aligned as a raw device
// needs them: the later phases' reads of up to a cluster, and a sector on
// either side.
constexpr SIZE_T kBounceRoom = 128 * 1024;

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

// What one copy works with, whichever way it reads.
struct Copy {
  const InputSource& input;
  HANDLE output;
  const std::wstring& input_name;
  const std::wstring& output_name;
  const CopyOperands& operands;
  ProgressClock* progress;
  CopyTally* tally;
  std::wstring* error;
  std::uint64_t input_from;    // the input offset of the source's first byte
  std::uint64_t written_from;  // the output offset of the image's first byte
  std::uint64_t expected;      // bytes the copy takes where known, else 0

  bool WriteFailed(std::uint64_t at, DWORD failure) {
    *error = L"cannot write '" + output_name + L"' at byte " + std::to_wstring(at) + L": " +
             ErrorText(failure);
    return false;
  }

  // Writes a record at the output's position and counts it.
  bool WriteRecord(const char* data, std::size_t size) {
    const bool full = size == operands.block_size;
    ++(full ? tally->full_in : tally->partial_in);
    DWORD failure = 0;
    if (!WriteAll(output, data, static_cast<DWORD>(size), &failure)) {
      return WriteFailed(written_from + tally->bytes, failure);
    }
    ++(full ? tally->full_out : tally->partial_out);
    tally->bytes += size;
    return true;
  }

  // Writes what a later phase read, at its place in the image.
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(written_from + offset);
    DWORD failure = 0;
    if (!SetFilePointerEx(output, at, nullptr, FILE_BEGIN)) return WriteFailed(written_from + offset, GetLastError());
    if (!WriteAll(output, reinterpret_cast<const char*>(data), static_cast<DWORD>(size), &failure)) {
      return WriteFailed(written_from + offset, failure);
    }
    return true;
  }

  std::wstring Where(std::uint64_t offset) const { return std::to_wstring(input_from + offset); }
};

// The bytes the copy will take where the input's size is known, for the
// progress lines; 0 where it is not.
std::uint64_t BytesToCopy(const std::optional<std::uint64_t>& size) { return size.value_or(0); }

// Without conv=noerror: block by block, a short read taken for data and the
// block read on after it; the first read that fails ends the copy there.
bool PlainCopy(Copy& copy, DriveSource& source, char* block) {
  const std::uint64_t block_size = copy.operands.block_size;
  std::uint64_t position = 0;
  for (;;) {
    std::size_t filled = 0;
    SourceRead read{ReadOutcome::kData, 0};
    while (filled < block_size) {
      read = source.ReadAt(position + filled, reinterpret_cast<std::uint8_t*>(block) + filled,
                           static_cast<std::size_t>(block_size - filled));
      if (read.outcome != ReadOutcome::kData) break;
      filled += read.count;
    }
    if (filled > 0 && !copy.WriteRecord(block, filled)) return false;
    position += filled;
    ReportProgress(copy.progress, *copy.tally, copy.expected);
    if (read.outcome == ReadOutcome::kUnreadable) {
      *copy.error = L"cannot read '" + copy.input_name + L"' at byte " + copy.Where(position) +
                    L": " + ErrorText(source.LastError());
      return false;
    }
    if (read.outcome == ReadOutcome::kGone) {
      *copy.error = L"the drive is gone: reading '" + copy.input_name + L"' stopped at byte " +
                    copy.Where(position) + L": " + ErrorText(source.LastError());
      return false;
    }
    if (read.outcome == ReadOutcome::kEnd) break;
  }
  const std::optional<std::uint64_t> size = source.Size();
  if (size && position < *size) {
    *copy.error = L"reading '" + copy.input_name + L"' ended at byte " + copy.Where(position) +
                  L", before the end of its " + std::to_wstring(*size) + L" bytes";
    return false;
  }
  return true;
}

// Sectors handed out so far that were not read: while the first pass runs,
// everything it skipped or saw fail, since the later phases may still read
// some of it.
std::uint64_t UnreadSoFar(const RescueRun& run, std::uint64_t handed_out) {
  std::uint64_t finished = 0;
  for (const MapRange& range : run.map.ranges) {
    if (range.status == RangeStatus::kFinished) finished += range.size;
  }
  const std::uint64_t unread = handed_out > finished ? handed_out - finished : 0;
  return (unread + run.options.sector_size - 1) / run.options.sector_size;
}

bool WriteMap(const RescueRun& run, const std::wstring& path, std::wstring* error) {
  const std::string text = FormatMapfile(run.map, "dd.exe");
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD failure = 0;
  bool ok = file != INVALID_HANDLE_VALUE;
  if (!ok) failure = GetLastError();
  if (ok) ok = WriteAll(file, text.data(), static_cast<DWORD>(text.size()), &failure);
  if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && ok) {
    ok = false;
    failure = GetLastError();
  }
  if (!ok) *error = L"cannot write the map '" + path + L"': " + ErrorText(failure);
  return ok;
}

// With conv=noerror,sync: the rescue. Its first pass goes out block by
// block; what its later phases read is written into place afterwards.
bool RescueCopy(Copy& copy, DriveSource& source, char* block) {
  RescueOptions options;
  options.sector_size = copy.input.raw_device ? copy.input.sector_size : 512;
  RescueRun run = StartRescue(source, options);
  bool ok = true;
  for (;;) {
    const Block next =
        NextBlock(&run, reinterpret_cast<std::uint8_t*>(block),
                  static_cast<std::size_t>(copy.operands.block_size));
    if (next.size == 0) break;
    if (!copy.WriteRecord(block, next.size)) {
      ok = false;
      break;
    }
    copy.tally->unreadable.count = UnreadSoFar(run, next.offset + next.size);
    ReportProgress(copy.progress, *copy.tally, copy.expected);
  }
  if (ok) {
    RunLaterPhases(&run, [&](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
      if (ok) ok = copy.WriteAt(offset, data, size);
    });
  }
  const RescueSummary summary = Summarize(run);
  UnreadableSectors& unreadable = copy.tally->unreadable;
  unreadable.count = summary.sectors_failed;
  unreadable.first = copy.input_from + summary.first_failed_sector.value_or(0);
  unreadable.last = copy.input_from + summary.last_failed_sector.value_or(0);
  unreadable.untried_bytes = summary.bytes_untried;
  std::wstring map_error;
  if (!copy.operands.map.empty() && !WriteMap(run, copy.operands.map, &map_error) && ok) {
    *copy.error = map_error;
    ok = false;
  }
  if (!ok) return false;
  const std::wstring at = copy.Where(summary.verdict_at);
  switch (summary.verdict) {
    case Verdict::kWhole:
    case Verdict::kUnreadableParts:
      return true;
    case Verdict::kGone:
      *copy.error = L"the drive is gone: reading '" + copy.input_name + L"' stopped at byte " + at +
                    L": " + ErrorText(source.LastError());
      return false;
    case Verdict::kEndedEarly:
      *copy.error = L"reading '" + copy.input_name + L"' ended at byte " + at +
                    L", before the end of its " + std::to_wstring(source.Size().value_or(0)) +
                    L" bytes";
      return false;
    case Verdict::kEndNotFound:
      *copy.error = L"nothing more could be read from '" + copy.input_name + L"' from byte " + at +
                    L" on, and its size is not known";
      return false;
  }
  return false;
}

}  // namespace

// Each block is read and then written, in turn. Reading the next blocks on
// a thread of its own while the last is written was measured too, and ran
// at 0.58-0.66 of cat against 0.78-0.92 in turn on the shared two-core
// machine, even with eight blocks to a hand-over: each hand-over between the
// threads is a wait through Wine's server, and the second thread competes
// for the same two cores as the copy's own writing.
bool CopyBlocks(const InputSource& opened, HANDLE output, const std::wstring& input_name,
                const std::wstring& output_name, const CopyOperands& operands,
                ProgressClock* progress, CopyTally* tally, std::wstring* error) {
  const std::uint64_t block_size = operands.block_size;
  // Aligned, as raw device reads need: room for reads that are not aligned,
  // page-aligned, then the block (whole sectors where it matters).
  char* memory = static_cast<char*>(VirtualAlloc(nullptr, kBounceRoom + static_cast<SIZE_T>(block_size),
                                                 MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (memory == nullptr) {
    *error = L"cannot allocate a block of " + std::to_wstring(block_size) + L" bytes: " +
             ErrorText(GetLastError());
    return false;
  }
  char* const block = memory + kBounceRoom;
  // A size that a read at it contradicts, still giving bytes, is dropped:
  // the input is then read until it gives nothing more.
  InputSource input = opened;
  if (input.size_known) {
    DWORD got = 0;
    const DWORD sector = input.raw_device ? input.sector_size : 512;
    if (ReadAt(input.handle, input.size, memory, sector, &got) == ERROR_SUCCESS && got > 0) {
      input.size_known = false;
    }
  }
  const std::uint64_t input_from = operands.skip * block_size;
  std::optional<std::uint64_t> limit;
  if (operands.count_given) limit = operands.count * block_size;
  DriveSource source(input, input_from, limit, memory, static_cast<DWORD>(kBounceRoom));
  Copy copy{input,    output, input_name, output_name,         operands,
            progress, tally,  error,      input_from,          operands.seek * block_size,
            BytesToCopy(source.Size())};
  const bool ok = operands.noerror ? RescueCopy(copy, source, block) : PlainCopy(copy, source, block);
  // A size that the input's end contradicts says nothing at the end either.
  if (ok) ReportLastProgress(progress, *tally, tally->bytes == copy.expected ? copy.expected : 0);
  VirtualFree(memory, 0, MEM_RELEASE);
  return ok;
}
