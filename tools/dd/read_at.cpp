#include <windows.h>

#include "tools/dd/read_at.h"

DWORD ReadAt(HANDLE input, std::uint64_t offset, char* buffer, DWORD size, DWORD* got) {
  // A handle opened without overlapped I/O still takes the offset of an
  // OVERLAPPED and reads there synchronously, with no seek of its own.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  *got = 0;
  if (ReadFile(input, buffer, size, got, &at)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) {
    *got = 0;
    return ERROR_SUCCESS;
  }
  return error;
}

bool MeansTheDriveIsGone(DWORD error) {
  switch (error) {
    case kNoSuchDevice:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_MEDIA_CHANGED:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}
