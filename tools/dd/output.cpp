#include <windows.h>

#include "tools/dd/output.h"

#include "tools/dd/report.h"

bool OpenOutput(const std::wstring& path, std::uint64_t keep, HANDLE* output, std::wstring* error) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = L"cannot create '" + path + L"': " + ErrorText(GetLastError());
    return false;
  }
  if (GetFileType(file) == FILE_TYPE_DISK) {
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(keep);
    LARGE_INTEGER size{};
    // A new file is left as it is: cutting it to its size of 0 would only make
    // Linux's ext4 (under Wine) flush the whole copy when the file is closed.
    const bool cut = !GetFileSizeEx(file, &size) || size.QuadPart != offset.QuadPart;
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) || (cut && !SetEndOfFile(file))) {
      *error =
          L"cannot cut '" + path + L"' to the seek= offset: " + ErrorText(GetLastError());
      CloseHandle(file);
      return false;
    }
  }
  *output = file;
  return true;
}
