#pragma once
// A large file that takes no room: its size set, a few texts written at
// their offsets, holes elsewhere (which read as zeros).
#include <windows.h>

#include <winioctl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Markers = std::vector<std::pair<std::uint64_t, std::string>>;

inline bool MakeSparseFile(const std::wstring& path, std::uint64_t size, const Markers& markers) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;  // NTFS needs it; Wine's files are sparse anyway
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(size);
  bool ok = SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  for (const auto& [at, text] : markers) {
    offset.QuadPart = static_cast<LONGLONG>(at);
    DWORD written = 0;
    ok = ok && SetFilePointerEx(file, offset, nullptr, FILE_BEGIN) &&
         WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
  }
  return CloseHandle(file) && ok;
}
