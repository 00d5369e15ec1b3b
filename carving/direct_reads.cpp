/*
 * Reads a descriptor with O_DIRECT through a page-aligned buffer. For takes block devices and
 * AfterAFailure regular files; both end in Switch, which sets the flag and gives the buffer to the
 * new object. ReadAt then widens each request to the block grid and copies out the bytes asked
 * for. The object does not store the descriptor, so callers pass the switched one to every read,
 * and destruction frees the buffer but leaves the flag set.
 */
#include "carving/direct_reads.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::unique_ptr<DirectReads> DirectReads::For(int descriptor) {
#ifdef __linux__
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISBLK(info.st_mode)) return nullptr;
  int block = 0;
  if (ioctl(descriptor, BLKSSZGET, &block) != 0 || block <= 0 ||
      kBufferSize % static_cast<std::size_t>(block) != 0) {
    return nullptr;
  }
  return Switch(descriptor, block);
#else
  (void)descriptor;
  return nullptr;
#endif
}

std::unique_ptr<DirectReads> DirectReads::AfterAFailure(int descriptor) {
#ifdef __linux__
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // A sector: the smallest grid any file system's direct reads ask for.
  return Switch(descriptor, 512);
#else
  (void)descriptor;
  return nullptr;
#endif
}

std::unique_ptr<DirectReads> DirectReads::Switch(int descriptor, int block) {
#ifdef __linux__
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_DIRECT) != 0) return nullptr;
  void* buffer = nullptr;
  // Page-aligned: enough for every device's direct reads.
  if (posix_memalign(&buffer, 4096, kBufferSize) != 0) {
    // Without an object to align its reads, the descriptor must go back to cached reads, as
    // O_DIRECT can refuse unaligned ones.
    fcntl(descriptor, F_SETFL, flags);
    return nullptr;
  }
  return std::unique_ptr<DirectReads>(
      new DirectReads(static_cast<std::size_t>(block), static_cast<std::uint8_t*>(buffer)));
#else
  (void)descriptor, (void)block;
  return nullptr;
#endif
}

DirectReads::~DirectReads() { std::free(buffer_); }

std::int64_t DirectReads::ReadAt(int descriptor, std::uint64_t offset, void* to,
                                 std::size_t size) {
#ifdef __linux__
  const std::uint64_t begin = offset - offset % block_;
  const std::size_t lead = static_cast<std::size_t>(offset - begin);
  std::size_t span = lead + size;
  // With 512-byte blocks, offset 1000 and size 100 give begin 512, lead 488 and a span of 588,
  // rounded up to 1024. The cap needs no rounding, since kBufferSize is a multiple of the block.
  span = span > kBufferSize ? kBufferSize : (span + block_ - 1) / block_ * block_;
  ssize_t count;
  do {
    count = pread(descriptor, buffer_, span, static_cast<off_t>(begin));
  } while (count < 0 && errno == EINTR);
  if (count < 0) return -1;
  // The data ended at or before `offset`: only lead bytes, if any, came back.
  if (static_cast<std::size_t>(count) <= lead) return 0;
  std::size_t given = static_cast<std::size_t>(count) - lead;
  if (given > size) given = size;
  std::memcpy(to, buffer_ + lead, given);
  return static_cast<std::int64_t>(given);
#else
  (void)descriptor, (void)offset, (void)to, (void)size;
  errno = ENOSYS;
  return -1;
#endif
}
