#include <windows.h>

#include "tools/dd/copy_loop.h"

#include <algorithm>

#include "tools/dd/report.h"

namespace {

bool WriteAll(HANDLE output, const char* data, DWORD size, DWORD* failure) {
  DWORD done = 0;
  while (done < size) {
    DWORD written = 0;
    if (!WriteFile(output, data + done, size - done, &written, nullptr)) {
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
    DWORD got = 0;
    if (!ReadFile(input.handle, buffer, want, &got, nullptr)) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_HANDLE_EOF) break;
      *error = L"cannot read '" + input_name + L"' at byte " + std::to_wstring(position) + L": " +
               SystemErrorText(failure);
      ok = false;
      break;
    }
    if (got == 0) break;
    const bool whole = got == block_size;
    ++(whole ? tally->full_in : tally->partial_in);
    DWORD failure = 0;
    if (!WriteAll(output, buffer, got, &failure)) {
      *error = L"cannot write '" + output_name + L"' at byte " +
               std::to_wstring(written_from + tally->bytes) + L": " + SystemErrorText(failure);
      ok = false;
      break;
    }
    ++(whole ? tally->full_out : tally->partial_out);
    tally->bytes += got;
    position += got;
    ReportProgress(progress, tally->bytes);
  }
  VirtualFree(buffer, 0, MEM_RELEASE);
  return ok;
}
