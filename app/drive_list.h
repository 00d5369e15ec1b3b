#pragma once
// The removable drive list: what each entry carries, and how its device path
// is built.

#include <cstddef>
#include <string>

#include "vcl/system.h"

// The record of one entry of the drive list, owned by the list.
struct TDatalist : TObject {
  TDatalist();
  ~TDatalist() override;
  TDatalist(const TDatalist&) = delete;
  TDatalist& operator=(const TDatalist&) = delete;

  // The drive's NT device path, as the copy tool is given it.
  std::wstring DevicePath;

  // How many records exist now: the list releases those it no longer shows.
  static int LiveCount();
};

// The 8-bit device path buffer, its terminating zero included.
constexpr std::size_t kDevicePathBufferSize = 150;

// "\\?" followed by the drive's first DOS-device target, into a zero-filled
// buffer. False, with the buffer left empty, when it would not fit.
bool FormatDevicePath(const char* target, char (&path)[kDevicePathBufferSize]);
