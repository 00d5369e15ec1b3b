// Holds a file open as another program would, until it is ended:
//   hold_file_open MODE PATH READY_EVENT
// MODE write: open for writing, letting others read and write it.
// MODE read: open for reading, letting others read it.
// Sets the named event READY_EVENT once the file is held; exits 2 when the
// file cannot be held.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const bool write = std::wcscmp(argv[1], L"write") == 0;
  const DWORD share = write ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  const HANDLE file = CreateFileW(argv[2], write ? GENERIC_WRITE : GENERIC_READ, share, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (ready == nullptr || !SetEvent(ready)) return 2;
  Sleep(INFINITE);
  return 0;
}
