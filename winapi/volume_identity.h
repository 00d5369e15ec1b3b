#pragma once
// Which volume and which disk a path or a device lies on, the way Windows
// tells them apart, so that two spellings of one drive (E:\found,
// \\?\E:\found, a folder where E: is mounted, \\?\GLOBALROOT\Device\...,
// \\.\PhysicalDrive1) count as one.

#include <windows.h>

#include <string>

struct VolumeIdentity {
  std::wstring volume;  // \\?\Volume{...}\, empty where none is known
  bool numbered = false;  // the disk's number is known
  DWORD device_type = 0;
  DWORD disk = 0;
  DWORD partition = 0;  // 0: the whole disk
};

// Of a file or folder (which need not exist) or of a device: "X:\...",
// "\\?\X:\...", "\\.\X:", "\\?\Volume{...}\...", "\\?\GLOBALROOT\Device\...",
// "\\?\Device\..." (the drive list's form), "\\.\PhysicalDriveN",
// "\\.\HarddiskVolumeN"; a relative path from the current folder.
VolumeIdentity IdentityOf(const std::wstring& path);

// True when writing to one could overwrite the other: one volume, or one
// disk where either is the whole disk.
bool SameStorage(const VolumeIdentity& a, const VolumeIdentity& b);

// True when `path` names a device itself (\\.\E:, \\.\PhysicalDrive0, ...),
// not a file or folder on one.
bool IsDevicePath(const std::wstring& path);
