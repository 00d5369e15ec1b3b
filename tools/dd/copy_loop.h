#pragma once
// The copy itself: blocks of bs bytes from the input to the output.

#include <windows.h>

#include <string>

#include "tools/dd/input.h"
#include "tools/dd/operands.h"
#include "tools/dd/progress.h"

// Copies from block `skip` of the input on, `count` blocks or to its end,
// into `output` at its position. Each block is one record, a short one at
// the end. With conv=noerror,sync unreadable sectors are written as zeros and
// counted in the tally. False with a one-line `error` when a read fails
// (without conv=noerror), the drive is gone or a write fails; the tally then
// holds what was copied before.
bool CopyBlocks(const InputSource& input, HANDLE output, const std::wstring& input_name,
                const std::wstring& output_name, const CopyOperands& operands,
                ProgressClock* progress, CopyTally* tally, std::wstring* error);
