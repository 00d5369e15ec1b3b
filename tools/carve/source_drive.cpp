#include "tools/carve/source_drive.h"

#ifdef _WIN32
#include "winapi/volume_identity.h"
#else
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>
#endif

namespace {

#ifndef _WIN32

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

// A field of the mount table, with its octal escapes ("\040" for a blank)
// undone.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        text += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    text += field[i];
  }
  return text;
}

struct Mount {
  DeviceNumber device;  // what stat gives for a file inside it
  std::string source;   // what was mounted: a device, an image file, or a name
};

// /proc/self/mountinfo: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS... - TYPE
// SOURCE SUPER_OPTIONS". A FUSE program such as ntfs-3g names the image
// file it serves as its source; its files lie on a device of no disk.
std::vector<Mount> MountTable() {
  std::vector<Mount> mounts;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    Mount mount{};
    char colon = 0;
    std::istringstream fields(line);
    std::string id, parent, field;
    if (!(fields >> id >> parent >> mount.device.major_number >> colon >>
          mount.device.minor_number) ||
        colon != ':') {
      continue;
    }
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    if (fields >> type >> source) {
      mount.source = Unescaped(source);
      mounts.push_back(mount);
    }
  }
  return mounts;
}

// The source of a mount, where it is a file or device that exists.
bool SourceOf(const Mount& mount, struct stat* info) {
  return !mount.source.empty() && mount.source[0] == '/' && stat(mount.source.c_str(), info) == 0;
}

bool SameDevice(dev_t device, DeviceNumber number) {
  return major(device) == number.major_number && minor(device) == number.minor_number;
}

#endif

}  // namespace

std::string DestinationOnSource(const NativePath& image, const NativePath& destination) {
#ifdef _WIN32
  // Volumes and disks, not spellings: \\?\E:\x, a folder where E: is mounted,
  // \\?\GLOBALROOT\Device\... and \\.\PhysicalDriveN all reach the drive.
  if (!IsDevicePath(image)) return "";
  return SameStorage(IdentityOf(image), IdentityOf(destination)) ? "on the drive being read" : "";
#else
  struct stat info;
  if (stat(image.c_str(), &info) != 0) return "";
  dev_t folder_device;
  if (!DeviceOf(destination, &folder_device)) return "";
  if (S_ISBLK(info.st_mode)) {
    const DeviceNumber drive{major(info.st_rdev), minor(info.st_rdev)};
    if (IsOnDevice(folder_device, drive)) return "on the drive being read";
  } else if (S_ISREG(info.st_mode)) {
    for (const DeviceNumber& loop : LoopDevicesOf(info)) {
      if (IsOnDevice(folder_device, loop)) return "inside the mount of the image being read";
    }
  } else {
    return "";
  }
  // A mount whose files lie on no device of the drive (FUSE: ntfs-3g IMAGE
  // DIR, or of /dev/sdb1) still writes into what it mounted.
  for (const Mount& mount : MountTable()) {
    struct stat source;
    if (!SameDevice(folder_device, mount.device) || !SourceOf(mount, &source)) continue;
    if (S_ISBLK(info.st_mode) && S_ISBLK(source.st_mode) &&
        IsOnDevice(source.st_rdev, DeviceNumber{major(info.st_rdev), minor(info.st_rdev)})) {
      return "on the drive being read";
    }
    if (S_ISREG(info.st_mode) && source.st_dev == info.st_dev && source.st_ino == info.st_ino) {
      return "inside the mount of the image being read";
    }
  }
  return "";
#endif
}
