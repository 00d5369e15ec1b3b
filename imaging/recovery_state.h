#pragma once
// The state of the one recovery the program can run: plain globals, alive for
// the whole run.

#include <windows.h>

#include "carving/carving_scan.h"
#include "vcl/ui_thread.h"
#include "imaging/copy_verdict.h"

// 0 = run, 1 = stop requested. Cleared by the recovery start, raised by every
// stop command, read by the scan on its worker thread.
extern AbortFlag AbortRequested;

// The copy tool as process creation returned it; all four fields zero when no
// tool runs. Only the UI thread touches it.
extern PROCESS_INFORMATION ChildProcess;

// The two ends of the copy tool's output pipe, held by the runner for the time
// of one call; null otherwise.
extern HANDLE OutputPipeRead;
extern HANDLE OutputPipeWrite;

// The destination folder as the scan's worker reads it, once per picture:
// the caption of LabelDestDir, published by the UI thread at the recovery
// start and at every change of the caption after it. Read at once; a read
// fails once the window is going away.
extern UiThreadText DestinationForScan;

// True while the copy tool runs: its process handle is set.
inline bool CopyToolRuns() { return ChildProcess.hProcess != nullptr; }

// How the last copy made the image, judged by the recovery start once the
// copy tool has ended and before the worker starts; the worker says its note
// at the end.
extern ImageOrigin CopiedImage;
