/*
 * Everything starts at rest: no stop request, child or pipe.
 */
#include "imaging/recovery_state.h"

AbortFlag AbortRequested{0};
PROCESS_INFORMATION ChildProcess{};
HANDLE OutputPipeRead = nullptr;
HANDLE OutputPipeWrite = nullptr;
UiThreadText DestinationForScan;
ImageOrigin CopiedImage;
