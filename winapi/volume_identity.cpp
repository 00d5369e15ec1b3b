/*
 * Reduces a path to a volume name and a disk number, so that these are compared instead of
 * spellings. IdentityOf sorts the path by its prefix: drive paths go through the mount point that
 * holds them, NT device names through a search of the drive letters, and the disk's number is then
 * asked from the opened device. What fails to resolve stays empty or unnumbered, and SameStorage
 * turns to the disk numbers when a volume is missing. IsDevicePath judges the spelling alone and
 * opens nothing.
 */
#include "winapi/volume_identity.h"

#include <winioctl.h>

#include <cwctype>

namespace {

// 14 characters long, the offset passed to Components to reach the NT name behind it.
const wchar_t kGlobalRoot[] = L"\\\\?\\GLOBALROOT";

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::towupper(text[i]) != std::towupper(prefix[i])) return false;
  }
  return true;
}

bool IsDriveLetterColon(const std::wstring& text) {
  return text.size() == 2 && std::iswalpha(text[0]) && text[1] == L':';
}

// The first `count` components of `text` that follow `skip` characters,
// and what follows them.
std::wstring Components(const std::wstring& text, std::size_t skip, int count) {
  std::size_t end = skip;
  for (int i = 0; i < count && end != std::wstring::npos; ++i) {
    // Searching from end + 1 steps over a leading backslash: for
    // \\?\GLOBALROOT\Device\HarddiskVolume1\found, skip 14 and count 2 give
    // \Device\HarddiskVolume1.
    end = text.find(L'\\', end + 1);
  }
  return text.substr(skip, end == std::wstring::npos ? std::wstring::npos : end - skip);
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  // A buffer that is too small yields the needed size, so a length at or above the limit also
  // means failure.
  return length == 0 || length >= MAX_PATH * 4 ? path : full;
}

// The volume a path on a drive lies on: where a folder is a mount point of
// another volume, that one.
std::wstring VolumeOfDrivePath(const std::wstring& path, std::wstring* mount_point) {
  wchar_t mount[MAX_PATH * 4];
  wchar_t volume[64];
  if (!GetVolumePathNameW(path.c_str(), mount, MAX_PATH * 4)) return L"";
  *mount_point = mount;
  if (!GetVolumeNameForVolumeMountPointW(mount, volume, 64)) return L"";
  return volume;
}

// Fills the disk's number from a device opened without access rights.
void NumberFrom(const std::wstring& device, VolumeIdentity* identity) {
  const HANDLE handle = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  STORAGE_DEVICE_NUMBER number{};
  DWORD returned = 0;
  if (DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                      sizeof number, &returned, nullptr)) {
    identity->numbered = true;
    identity->device_type = number.DeviceType;
    identity->disk = number.DeviceNumber;
    identity->partition = number.PartitionNumber;
  }
  CloseHandle(handle);
}

VolumeIdentity OfDrivePath(const std::wstring& path) {
  VolumeIdentity identity;
  std::wstring mount_point;
  identity.volume = VolumeOfDrivePath(path, &mount_point);
  if (mount_point.size() == 3) {
    NumberFrom(L"\\\\.\\" + mount_point.substr(0, 2), &identity);
  } else if (!identity.volume.empty()) {
    NumberFrom(identity.volume.substr(0, identity.volume.size() - 1), &identity);
  }
  return identity;
}

// An NT device name such as \Device\HarddiskVolume1: its drive letter's
// volume where one is bound to it, and its disk.
VolumeIdentity OfNtDevice(const std::wstring& device) {
  VolumeIdentity identity;
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
    const wchar_t drive[] = {letter, L':', 0};
    wchar_t target[1024] = L"";
    if (QueryDosDeviceW(drive, target, 1024) == 0 || _wcsicmp(target, device.c_str()) != 0) {
      continue;
    }
    std::wstring mount_point;
    identity.volume = VolumeOfDrivePath(std::wstring(drive) + L"\\", &mount_point);
    break;
  }
  // Asked even when no letter matched, so that a device without a volume name can still be
  // compared by disk.
  NumberFrom(kGlobalRoot + device, &identity);
  return identity;
}

}  // namespace

bool IsDevicePath(const std::wstring& path) {
  if (!StartsWith(path, L"\\\\.\\") && !StartsWith(path, L"\\\\?\\")) return false;
  const std::wstring rest = path.substr(4);
  // True only if nothing follows the two components: \\?\GLOBALROOT\Device\HarddiskVolume1 has 14
  // + 23 = 37 characters, and a trailing \found makes the path longer.
  if (StartsWith(path, kGlobalRoot)) return Components(path, 14, 2).size() + 14 == path.size();
  if (StartsWith(rest, L"Device\\")) return Components(rest, 0, 2) == rest;
  if (StartsWith(rest, L"Volume{")) return rest.find(L'\\') == std::wstring::npos;
  if (StartsWith(rest, L"UNC\\")) return false;
  return rest.find(L'\\') == std::wstring::npos;  // \\.\E:, \\.\PhysicalDrive0
}

VolumeIdentity IdentityOf(const std::wstring& path) {
  if (StartsWith(path, kGlobalRoot)) return OfNtDevice(Components(path, 14, 2));
  // Skip 3 keeps the backslash before Device, with which the NT name begins.
  if (StartsWith(path, L"\\\\?\\Device\\")) return OfNtDevice(Components(path, 3, 2));
  if (StartsWith(path, L"\\\\.\\") || StartsWith(path, L"\\\\?\\")) {
    const std::wstring name = Components(path, 4, 1);
    if (IsDriveLetterColon(name)) {
      const std::wstring drive_path = path.substr(4);  // a \\?\ path is full already
      return OfDrivePath(drive_path.size() == 2 ? drive_path + L"\\" : drive_path);
    }
    if (StartsWith(name, L"Volume{")) {
      VolumeIdentity identity;
      identity.volume = L"\\\\?\\" + name + L"\\";
      NumberFrom(L"\\\\?\\" + name, &identity);
      return identity;
    }
    if (StartsWith(name, L"UNC")) return VolumeIdentity{};
    wchar_t target[1024] = L"";
    if (QueryDosDeviceW(name.c_str(), target, 1024) != 0) return OfNtDevice(target);
    return OfNtDevice(L"\\Device\\" + name);  // HarddiskVolumeN has no DOS name everywhere
  }
  const std::wstring full = FullPath(path);
  if (full.size() >= 2 && full[1] == L':') return OfDrivePath(full);
  return VolumeIdentity{};  // a network path: never the drive being read
}

bool SameStorage(const VolumeIdentity& a, const VolumeIdentity& b) {
  // Two known volumes settle the matter, even when both lie on one disk.
  if (!a.volume.empty() && !b.volume.empty()) return _wcsicmp(a.volume.c_str(), b.volume.c_str()) == 0;
  // Disk 1 partition 0 matches disk 1 partition 2, while partitions 1 and 2 differ. An identity
  // with neither volume nor number matches nothing.
  return a.numbered && b.numbered && a.device_type == b.device_type && a.disk == b.disk &&
         (a.partition == 0 || b.partition == 0 || a.partition == b.partition);
}
