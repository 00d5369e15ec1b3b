#pragma once
// Serves the scan's 512-byte steps and its candidate windows from large
// sequential reads of the image, so a step costs no system call and a window
// is read in place, never copied out.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "carving/native_file.h"

struct ByteSpan {
  const std::uint8_t* data;
  std::size_t size;
};

class ImageReader {
 public:
  // The largest window asked for: 6 MiB, the scan buffer of a candidate.
  static constexpr std::size_t kWindowSize = 0x600000;
  // What the buffer holds beyond one window, so that a window rarely has to
  // be moved to the front before the read that completes it.
  static constexpr std::size_t kReadAhead = 2u << 20;
  static constexpr std::size_t kCapacity = kWindowSize + kReadAhead;

  // Obtains the buffer; check Allocated(). `file` must outlive the reader.
  explicit ImageReader(NativeFile& file);

  bool Allocated() const { return buffer_ != nullptr; }

  // The image's bytes from `offset` on: `want` of them (at most kWindowSize),
  // or fewer where the image ends. Valid until the next call.
  ByteSpan Bytes(std::uint64_t offset, std::size_t want);

  // What the buffer already holds from `offset` on, at most `want` bytes,
  // without reading or moving anything. Empty when `offset` is not held.
  ByteSpan Held(std::uint64_t offset, std::size_t want) const;

  // True when a read failed; the image then counts as ending there.
  bool ReadFailed() const { return read_failed_; }

 private:
  NativeFile& file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t base_ = 0;          // image offset of buffer_[0]
  std::size_t filled_ = 0;          // bytes of buffer_ holding image data
  std::uint64_t end_ = UINT64_MAX;  // image size, once a read has met it
  bool read_failed_ = false;
};
