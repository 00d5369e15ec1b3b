#pragma once
// Runs the copy tool as a hidden child with its output on one pipe, keeping
// the window alive and mirroring the output into a memo while it runs.

#include <windows.h>

#include <string>

#include "imaging/copy_verdict.h"
#include "vcl/stdctrls.h"

// Starts `program` with the command line "\"program\" arguments" and returns
// once it has ended: 1, or 0 when it could not be started (the command line
// does not fit 999 bytes, the pipe or the process cannot be made). While the
// child runs, Application dispatches messages, and each piece of output
// replaces the whole text of `log` with `heading` followed by that piece.
// Fills ChildProcess and the output pipe for the time of the call. With
// `end`, also tells how the child ended: whether it started, its exit code
// and the last few KiB of its output.
int RunCaptured(const char* program, const char* arguments, TMemo* log,
                const std::wstring& heading, CopyEnd* end = nullptr);

// Reads what waits in `pipe`, at most size - 1 bytes, into `buffer`, which is
// zero-filled first, so the bytes read end with a zero. Returns how many were
// read; 0 when nothing waits or the pipe cannot be read. Never blocks.
int ReadPipeChunk(HANDLE pipe, char* buffer, int size);
