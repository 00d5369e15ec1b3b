#include "tools/carve/source_drive.h"

#ifdef _WIN32
#include <windows.h>
#include <cwctype>
#else
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <vector>
#endif

namespace {

#ifdef _WIN32

// The drive letter of a raw drive path "\\.\E:" (or "\\?\E:"), or 0.
wchar_t RawDriveLetter(const NativePath& image) {
  if (image.size() != 6 || image[0] != L'\\' || image[1] != L'\\' ||
      (image[2] != L'.' && image[2] != L'?') || image[3] != L'\\' || image[5] != L':') {
    return 0;
  }
  return std::iswalpha(image[4]) ? static_cast<wchar_t>(std::towupper(image[4])) : 0;
}

// The folder itself where it exists, else its nearest existing parent.
std::wstring FullPath(const NativePath& path) {
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return path;
  return full;
}

std::wstring VolumeName(const std::wstring& path) {
  wchar_t mount_point[MAX_PATH * 4];
  wchar_t volume[64];
  if (!GetVolumePathNameW(path.c_str(), mount_point, MAX_PATH * 4)) return L"";
  if (!GetVolumeNameForVolumeMountPointW(mount_point, volume, 64)) return L"";
  return volume;
}

#else

struct DeviceNumber {
  unsigned major_number;
  unsigned minor_number;
};

// The sysfs folder of a block device, with links resolved: a partition's
// folder lies inside its disk's.
std::string SysfsFolder(DeviceNumber device) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", device.major_number,
                device.minor_number);
  char resolved[PATH_MAX];
  return realpath(link, resolved) != nullptr ? resolved : "";
}

// The same device, or a partition of it.
bool IsOnDevice(dev_t folder_device, DeviceNumber drive) {
  const DeviceNumber folder{major(folder_device), minor(folder_device)};
  if (folder.major_number == drive.major_number && folder.minor_number == drive.minor_number) {
    return true;
  }
  const std::string drive_folder = SysfsFolder(drive);
  const std::string partition_folder = SysfsFolder(folder);
  return !drive_folder.empty() && partition_folder.size() > drive_folder.size() &&
         partition_folder.compare(0, drive_folder.size() + 1, drive_folder + "/") == 0;
}

// The device of the destination, or of its nearest existing parent.
bool DeviceOf(const std::string& path, dev_t* device) {
  std::string existing = path;
  struct stat info;
  while (stat(existing.c_str(), &info) != 0) {
    if (existing == "." || existing == "/") return false;
    const std::size_t slash = existing.find_last_of('/');
    existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
  }
  *device = info.st_dev;
  return true;
}

// The loop devices whose backing file is the image file itself.
std::vector<DeviceNumber> LoopDevicesOf(const struct stat& image) {
  std::vector<DeviceNumber> devices;
  DIR* block = opendir("/sys/block");
  if (block == nullptr) return devices;
  while (const dirent* entry = readdir(block)) {
    const std::string name = entry->d_name;
    if (name.compare(0, 4, "loop") != 0) continue;
    std::ifstream backing_file("/sys/block/" + name + "/loop/backing_file");
    std::string backing;
    std::getline(backing_file, backing);
    struct stat info;
    if (backing.empty() || stat(backing.c_str(), &info) != 0 || info.st_dev != image.st_dev ||
        info.st_ino != image.st_ino) {
      continue;
    }
    std::ifstream number_file("/sys/block/" + name + "/dev");
    DeviceNumber device{};
    char colon = 0;
    if (number_file >> device.major_number >> colon >> device.minor_number && colon == ':') {
      devices.push_back(device);
    }
  }
  closedir(block);
  return devices;
}

#endif

}  // namespace

std::string DestinationOnSource(const NativePath& image, const NativePath& destination) {
#ifdef _WIN32
  const wchar_t letter = RawDriveLetter(image);
  if (letter == 0) return "";
  const std::wstring full = FullPath(destination);
  if (full.size() >= 2 && full[1] == L':' && std::towupper(full[0]) == letter) {
    return "on the drive being read";
  }
  // Another letter, or a folder, can name the same volume.
  const std::wstring drive_root = std::wstring(1, letter) + L":\\";
  const std::wstring drive_volume = VolumeName(drive_root);
  if (!drive_volume.empty() && VolumeName(full) == drive_volume) {
    return "on the volume being read";
  }
  return "";
#else
  struct stat info;
  if (stat(image.c_str(), &info) != 0) return "";
  dev_t folder_device;
  if (!DeviceOf(destination, &folder_device)) return "";
  if (S_ISBLK(info.st_mode)) {
    const DeviceNumber drive{major(info.st_rdev), minor(info.st_rdev)};
    return IsOnDevice(folder_device, drive) ? "on the drive being read" : "";
  }
  if (S_ISREG(info.st_mode)) {
    for (const DeviceNumber& loop : LoopDevicesOf(info)) {
      if (IsOnDevice(folder_device, loop)) return "inside the mount of the image being read";
    }
  }
  return "";
#endif
}
