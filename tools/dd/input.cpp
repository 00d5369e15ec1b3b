#include <windows.h>

#include <winioctl.h>

#include "tools/dd/input.h"

#include <vector>

#include "tools/dd/read_at.h"
#include "tools/dd/report.h"

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

std::uint32_t SectorSize(HANDLE device) {
  DISK_GEOMETRY geometry{};
  DWORD returned = 0;
  if (DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry,
                      &returned, nullptr) &&
      geometry.BytesPerSector >= 512 && geometry.BytesPerSector <= 65536) {
    return geometry.BytesPerSector;
  }
  return 512;
}

// A drive's length comes from the disk driver on Windows; Wine's drives
// answer only through the file size (both queries fail there with
// ERROR_NOT_SUPPORTED). The geometry, whose cylinders may end short of the
// drive's end, comes last.
bool DeviceSize(HANDLE device, std::uint64_t* size) {
  GET_LENGTH_INFORMATION length{};
  DWORD returned = 0;
  if (DeviceIoControl(device, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                      &returned, nullptr) &&
      length.Length.QuadPart > 0) {
    *size = static_cast<std::uint64_t>(length.Length.QuadPart);
    return true;
  }
  LARGE_INTEGER file_size{};
  if (GetFileSizeEx(device, &file_size) && file_size.QuadPart > 0) {
    *size = static_cast<std::uint64_t>(file_size.QuadPart);
    return true;
  }
  DISK_GEOMETRY geometry{};
  if (DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                      sizeof geometry, &returned, nullptr) &&
      geometry.Cylinders.QuadPart > 0) {
    *size = static_cast<std::uint64_t>(geometry.Cylinders.QuadPart) * geometry.TracksPerCylinder *
            geometry.SectorsPerTrack * geometry.BytesPerSector;
    return *size > 0;
  }
  return false;
}

// ERROR_SUCCESS when a sector can be read at the start of `device`, which is
// left there; the reason otherwise (an empty device is no use either).
DWORD ReadsFirstSector(HANDLE device, std::uint32_t sector_size) {
  void* sector = VirtualAlloc(nullptr, sector_size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (sector == nullptr) return GetLastError();
  DWORD read = 0;
  DWORD result = ERROR_SUCCESS;
  if (!ReadFile(device, sector, sector_size, &read, nullptr)) {
    result = GetLastError();
  } else if (read == 0) {
    result = ERROR_HANDLE_EOF;
  } else if (!SetFilePointerEx(device, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
    result = GetLastError();
  }
  VirtualFree(sector, 0, MEM_RELEASE);
  return result;
}

// Opens `name` as a raw device and reads its first sector, then goes back to
// the start. Some ways of naming a device open but cannot read: unless
// `must_read`, a device whose first sector fails as a damaged sector does
// (not as a device that is gone) is taken all the same, since a card's
// first sector is the one most often worn out.
bool OpenReadableDevice(const std::wstring& name, bool must_read, InputSource* input,
                        DWORD* failure) {
  const HANDLE device = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    *failure = GetLastError();
    return false;
  }
  const std::uint32_t sector_size = SectorSize(device);
  *failure = ReadsFirstSector(device, sector_size);
  if (*failure != ERROR_SUCCESS &&
      (must_read || *failure == ERROR_HANDLE_EOF || MeansTheDriveIsGone(*failure))) {
    CloseHandle(device);
    return false;
  }
  input->handle = device;
  input->raw_device = true;
  input->sector_size = sector_size;
  input->first_sector_read = *failure == ERROR_SUCCESS;
  input->size_known = DeviceSize(device, &input->size);
  return true;
}

// The ways to open the NT device `target` (\Device\...): through the global
// root, as Windows allows, then as each drive letter bound to it, which is
// how Wine reads its drives.
std::vector<std::wstring> DeviceCandidates(const std::wstring& target) {
  std::vector<std::wstring> names{L"\\\\?\\GLOBALROOT" + target};
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const wchar_t drive[3] = {letter, L':', L'\0'};
    wchar_t bound[1024] = {};
    if (QueryDosDeviceW(drive, bound, 1024) == 0) continue;
    if (CompareStringOrdinal(bound, -1, target.c_str(), -1, TRUE) == CSTR_EQUAL) {
      names.push_back(std::wstring(L"\\\\.\\") + drive);
    }
  }
  return names;
}

}  // namespace

bool OpenInput(const std::wstring& path, InputSource* input, std::wstring* error) {
  *input = InputSource{};
  DWORD failure = ERROR_FILE_NOT_FOUND;
  if (StartsWith(path, L"\\\\?\\Device\\")) {
    const std::vector<std::wstring> candidates = DeviceCandidates(path.substr(3));
    for (const std::wstring& name : candidates) {
      if (OpenReadableDevice(name, true, input, &failure)) return true;
    }
    // None reads its first sector: a drive letter bound to the device, which
    // is surely the device itself, is taken if only that sector failed.
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      if (OpenReadableDevice(candidates[i], false, input, &failure)) return true;
    }
  } else if (StartsWith(path, L"\\\\.\\") || StartsWith(path, L"\\\\?\\GLOBALROOT\\")) {
    if (OpenReadableDevice(path, false, input, &failure)) return true;
  } else {
    input->handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (input->handle != INVALID_HANDLE_VALUE) {
      // A file's size, where it has one (not a pipe or a console), is only
      // for the progress and the end: a read past it is still tried.
      LARGE_INTEGER size{};
      if (GetFileType(input->handle) == FILE_TYPE_DISK && GetFileSizeEx(input->handle, &size)) {
        input->size_known = true;
        input->size = static_cast<std::uint64_t>(size.QuadPart);
      }
      return true;
    }
    failure = GetLastError();
  }
  *error = L"cannot read '" + path + L"': " + ErrorText(failure);
  return false;
}
