// dd.exe: copies a file or a drive, from its first byte on, into a file, in
// blocks, as the classic raw copy tool does:
//   dd [--progress] [--map FILE] if=INPUT of=OUTPUT [bs=N] [count=N] [skip=N]
//      [seek=N] [conv=noerror,sync]
// With conv=noerror,sync the input is read as a data-rescue tool reads a
// failing drive (rescue/): what reads easily first, then back for what was
// skipped, within a limit of failed reads; --map writes what was read, what
// failed and what was never tried as a GNU ddrescue mapfile. Exit code 0 when
// the copy reached the end of the input (with conv=noerror,sync also when
// sectors could not be read: the summary counts them), 1 on any failure or an
// early end (a read error, the drive gone, an end before the input's size, a
// write failure), told in one line.
#include <windows.h>

#include <string>

#include "tools/dd/copy_loop.h"
#include "tools/dd/input.h"
#include "tools/dd/operands.h"
#include "tools/dd/output.h"
#include "tools/dd/progress.h"
#include "tools/dd/report.h"

int wmain(int argc, wchar_t** argv) {
  CopyOperands operands;
  std::wstring error;
  if (!ParseOperands(argc, argv, &operands, &error)) {
    ReportFailure(error);
    return 1;
  }
  InputSource input;
  if (!OpenInput(operands.input, &input, &error)) {
    ReportFailure(error);
    return 1;
  }
  if (input.raw_device && operands.block_size % input.sector_size != 0) {
    ReportFailure(L"bs=" + std::to_wstring(operands.block_size) + L" is not a whole number of " +
                  std::to_wstring(input.sector_size) + L"-byte sectors of '" + operands.input +
                  L"'");
    CloseHandle(input.handle);
    return 1;
  }
  if (operands.noerror && operands.block_size % 512 != 0) {
    ReportFailure(L"conv=noerror,sync needs bs= in whole 512-byte sectors, not " +
                  std::to_wstring(operands.block_size));
    CloseHandle(input.handle);
    return 1;
  }
  HANDLE output = INVALID_HANDLE_VALUE;
  if (!OpenOutput(operands.output, operands.seek * operands.block_size, &output, &error)) {
    ReportFailure(error);
    CloseHandle(input.handle);
    return 1;
  }

  ProgressClock progress = StartProgressClock(operands.progress);
  CopyTally tally;
  const bool copied = CopyBlocks(input, output, operands.input, operands.output, operands,
                                 &progress, &tally, &error);
  if (!copied) ReportFailure(error);
  ReportSummary(progress, tally);
  CloseHandle(output);
  CloseHandle(input.handle);
  return copied ? 0 : 1;
}
