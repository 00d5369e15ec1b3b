#pragma once
// Reads of a Linux block device past the page cache (O_DIRECT), as data-rescue
// tools read a failing drive. The page cache reads ahead and in whole pages,
// so one bad sector fails every read of the pages around it (a bad sector of
// 512 bytes was counted as 256 KiB through a loop device), and each of those
// reads costs the drive a failed read. Direct reads ask the drive for just
// the sectors asked for, through an aligned buffer of their own.

#include <cstddef>
#include <cstdint>
#include <memory>

class DirectReads {
 public:
  // For `descriptor` when it is a block device that takes direct reads (the
  // descriptor is switched to them); else null, and reads stay as they are.
  static std::unique_ptr<DirectReads> For(int descriptor);
  // For a file whose read through the page cache failed (a failing drive's
  // file, a file system that lets the kernel cache a failing card): from
  // then on it is read past the cache, where the system allows it.
  static std::unique_ptr<DirectReads> AfterAFailure(int descriptor);
  ~DirectReads();
  DirectReads(const DirectReads&) = delete;
  DirectReads& operator=(const DirectReads&) = delete;

  // Up to `size` bytes from `offset`, read on the device's block grid (at
  // most kBufferSize at a time, so a larger read comes back short): the
  // count, 0 at the end, or -1 with errno set.
  std::int64_t ReadAt(int descriptor, std::uint64_t offset, void* to, std::size_t size);

  static constexpr std::size_t kBufferSize = 4u << 20;

 private:
  DirectReads(std::size_t block, std::uint8_t* buffer) : block_(block), buffer_(buffer) {}
  // Switches `descriptor` to direct reads on a grid of `block` bytes.
  static std::unique_ptr<DirectReads> Switch(int descriptor, int block);
  std::size_t block_;     // the device's logical block size
  std::uint8_t* buffer_;  // kBufferSize bytes, aligned for direct reads
};
