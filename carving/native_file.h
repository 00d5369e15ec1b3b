#pragma once
// The few file operations the carving core needs, over the C runtime's
// low-level I/O. On Windows every path is UTF-16, so folders with characters
// outside the ANSI code page work; elsewhere paths are the system's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "carving/direct_reads.h"

#ifdef _WIN32
using PathChar = wchar_t;
inline constexpr PathChar kPathSeparator = L'\\';
#else
using PathChar = char;
inline constexpr PathChar kPathSeparator = '/';
#endif
using NativePath = std::basic_string<PathChar>;

// An ASCII text as a path, for the fixed names the program uses.
NativePath PathFromAscii(const char* text);

// `name` inside `folder`, with one separator between them: none is added
// after a folder that already ends in one ("C:\\", "/").
NativePath JoinPath(NativePath folder, const NativePath& name);

// A path as UTF-8 text for messages (on Windows converted from UTF-16, with
// U+FFFD for a lone surrogate; elsewhere the bytes as they are).
std::string PathToUtf8(const NativePath& path);

// A file opened by one of the functions below; closes itself. Move-only.
class NativeFile {
 public:
  NativeFile() = default;
  ~NativeFile();
  NativeFile(NativeFile&& other) noexcept;
  NativeFile& operator=(NativeFile&& other) noexcept;
  NativeFile(const NativeFile&) = delete;
  NativeFile& operator=(const NativeFile&) = delete;

  bool IsOpen() const { return descriptor_ >= 0; }

  // Reads up to `size` bytes from `offset` (64-bit, also in a 32-bit build).
  // Returns the count read, 0 at the end, -1 on a read error (a bad sector,
  // say), or kDeviceGone when the error says the device is no longer there.
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
  static constexpr std::int64_t kDeviceGone = -2;

  // Writes all `size` bytes at the current end. False when not all could be
  // written (the disk is full, say).
  bool WriteAll(const void* data, std::size_t size);

  // The size of the file or device, or -1 where the system cannot tell.
  std::int64_t Size();
  // True for a regular file, whose size of 0 means empty; a device's 0 may
  // mean only that the system cannot tell.
  bool IsRegularFile() const;

  // Closes the file. False when the system reports a failure on closing (some
  // file systems report a failed write only then).
  bool Close();

 private:
  friend NativeFile OpenForReading(const NativePath&, int*);
  friend NativeFile CreateExclusive(const NativePath&, int*);
  explicit NativeFile(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
  std::unique_ptr<DirectReads> direct_;  // a Linux block device, read past the page cache
  bool direct_after_failure_tried_ = false;
};

// Opens an existing file or device for binary reading. On failure returns a
// closed file and sets `*error` to the errno value. A Linux block device is
// read past the page cache (carving/direct_reads.h).
NativeFile OpenForReading(const NativePath& path, int* error);

// Creates a new file for binary writing; fails with EEXIST when the name is
// taken, so no existing file is ever replaced.
NativeFile CreateExclusive(const NativePath& path, int* error);

// Deletes a file. Returns 0, or the errno value of the failure.
int DeleteNativeFile(const NativePath& path);

// Creates a folder and its missing parents. Returns 0 (also when it exists
// already), or the errno value of the failure.
int CreateFolders(const NativePath& path);

// True when `path` names an existing folder.
bool IsFolder(const NativePath& path);

// True when `path` does not depend on the current folder or drive: on
// Windows a drive letter with its root ("E:\...") or a UNC or device path
// ("\\server\share", "\\?\..."); elsewhere a path from "/".
bool IsFullPath(const NativePath& path);
