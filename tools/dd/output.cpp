#include <windows.h>

#include "tools/dd/output.h"

#include "tools/dd/report.h"

bool OpenOutput(const std::wstring& path, std::uint64_t keep, HANDLE* output, std::wstring* error) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = L"cannot create '" + path + L"': " + SystemErrorText(GetLastError());
    return false;
  }
  if (GetFileType(file) == FILE_TYPE_DISK) {
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(keep);
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
      *error =
          L"cannot cut '" + path + L"' to the seek= offset: " + SystemErrorText(GetLastError());
      CloseHandle(file);
      return false;
    }
  }
  *output = file;
  return true;
}
