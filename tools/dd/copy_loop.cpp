#include <windows.h>

#include "tools/dd/copy_loop.h"

#include <algorithm>

#include "tools/dd/report.h"

namespace {

// A file's record goes through in pieces of this size, each written before
// the next is read, so the piece is still in the processor's cache when it
// is written; single writes of a MiB into a new file also run several times
// slower at times on Linux. Measured by tests/bench/dd-bench.
constexpr DWORD kPiece = 128 * 1024;

bool WriteAll(HANDLE output, const char* data, DWORD size, DWORD* failure) {
  DWORD done = 0;
  while (done < size) {
    DWORD written = 0;
    const DWORD piece = std::min(size - done, kPiece);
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

// How much the next read asks for: a block, less at the known end of a
// device, and whole sectors there.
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

struct RecordCopy {
  DWORD read = 0;          // bytes of the record read
  DWORD written = 0;       // and written
  DWORD read_failure = 0;  // the system's error when a read failed
  DWORD write_failure = 0;
};

// One record of at most `want` bytes: a raw device's in one read, as the
// classic tool reads it; a file's in pieces. It is short where the input ends.
RecordCopy CopyRecord(const InputSource& input, HANDLE output, char* buffer, DWORD want) {
  RecordCopy copy;
  const DWORD piece = input.raw_device ? want : kPiece;
  while (copy.read < want) {
    const DWORD ask = std::min(want - copy.read, piece);
    DWORD got = 0;
    if (!ReadFile(input.handle, buffer, ask, &got, nullptr)) {
      const DWORD failure = GetLastError();
      if (failure != ERROR_HANDLE_EOF) copy.read_failure = failure;
      break;
    }
    copy.read += got;
    if (!WriteAll(output, buffer, got, &copy.write_failure)) break;
    copy.written += got;
    if (got < ask) break;
  }
  return copy;
}

}  // namespace

bool CopyBlocks(const InputSource& input, HANDLE output, const std::wstring& input_name,
                const std::wstring& output_name, const CopyOperands& operands,
                ProgressClock* progress, CopyTally* tally, std::wstring* error) {
  const std::uint64_t block_size = operands.block_size;
  std::uint64_t position = operands.skip * block_size;
  LARGE_INTEGER start;
  start.QuadPart = static_cast<LONGLONG>(position);
  if (position > 0 && !SetFilePointerEx(input.handle, start, nullptr, FILE_BEGIN)) {
    *error = L"cannot skip to byte " + std::to_wstring(position) + L" of '" + input_name + L"': " +
             SystemErrorText(GetLastError());
    return false;
  }
  // Page-aligned, as raw device reads need.
  char* buffer = static_cast<char*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(block_size),
                                                 MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (buffer == nullptr) {
    *error = L"cannot allocate a block of " + std::to_wstring(block_size) + L" bytes: " +
             SystemErrorText(GetLastError());
    return false;
  }
  const std::uint64_t written_from = operands.seek * block_size;
  bool ok = true;
  for (std::uint64_t blocks = 0; !operands.count_given || blocks < operands.count; ++blocks) {
    const DWORD want = NextReadSize(input, block_size, position);
    if (want == 0) break;
    const RecordCopy copy = CopyRecord(input, output, buffer, want);
    if (copy.read > 0) ++(copy.read == block_size ? tally->full_in : tally->partial_in);
    if (copy.written > 0 && copy.written == copy.read) {
      ++(copy.written == block_size ? tally->full_out : tally->partial_out);
    }
    tally->bytes += copy.written;
    if (copy.read_failure != 0) {
      *error = L"cannot read '" + input_name + L"' at byte " +
               std::to_wstring(position + copy.read) + L": " + SystemErrorText(copy.read_failure);
      ok = false;
      break;
    }
    if (copy.write_failure != 0) {
      *error = L"cannot write '" + output_name + L"' at byte " +
               std::to_wstring(written_from + tally->bytes) + L": " +
               SystemErrorText(copy.write_failure);
      ok = false;
      break;
    }
    if (copy.read == 0) break;
    position += copy.read;
    ReportProgress(progress, tally->bytes);
  }
  VirtualFree(buffer, 0, MEM_RELEASE);
  return ok;
}
