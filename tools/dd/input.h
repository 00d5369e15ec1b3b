#pragma once
// Opening what dd copies from: a regular file, a drive given as \\.\X:, or an
// NT device path as the drive list forms it (\\?\Device\Harddisk1).

#include <windows.h>

#include <cstdint>
#include <string>

struct InputSource {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // A raw device reads only whole sectors at sector offsets, into an aligned
  // buffer.
  bool raw_device = false;
  std::uint32_t sector_size = 1;
  // Whether the first sector was read when the device was opened.
  bool first_sector_read = false;
  // Known for files and for most raw devices (where reading past the end
  // may fail rather than end). Reading stops there unless a read at the end
  // still gives bytes; then the size is dropped and reading goes on until a
  // read gives nothing.
  bool size_known = false;
  std::uint64_t size = 0;
};

// Opens `path` for reading at its first byte. An NT device path is tried in
// every way it may be opened, and a way is taken only once a read through it
// succeeds. False with a one-line `error` when nothing could be read.
bool OpenInput(const std::wstring& path, InputSource* input, std::wstring* error);
