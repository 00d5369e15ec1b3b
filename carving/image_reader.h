#pragma once
// Serves the scan's 512-byte steps and its candidate windows from large
// sequential reads of the image, so a step costs no system call and a window
// is read in place, never copied out. What fills the buffer is the rescue:
// its first pass as the scan goes, or afterwards the map of what it read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rescue/rescue_run.h"

struct ByteSpan {
  const std::uint8_t* data;
  std::size_t size;
};

// What fills the reader's buffer: `size` bytes at `offset`, fewer only where
// the image ends (0 at its end), zeros where they could not be read.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual std::size_t Fill(std::uint64_t offset, std::uint8_t* to, std::size_t size) = 0;
};

// The rescue's first pass, block by block in offset order; asked for an
// offset past what it handed out, it reads on up to there.
class FirstPassBytes : public ImageBytes {
 public:
  explicit FirstPassBytes(RescueRun& run) : run_(run) {}
  std::size_t Fill(std::uint64_t offset, std::uint8_t* to, std::size_t size) override;

 private:
  RescueRun& run_;
};

// After the later phases: what the map marks as finished read again from
// the source, zeros elsewhere, at any offset.
class FinishedBytes : public ImageBytes {
 public:
  FinishedBytes(RescueSource& source, const RescueMap& map) : source_(source), map_(map) {}
  std::size_t Fill(std::uint64_t offset, std::uint8_t* to, std::size_t size) override;

 private:
  RescueSource& source_;
  const RescueMap& map_;
};

class ImageReader {
 public:
  // The largest window asked for: 6 MiB, the scan buffer of a candidate.
  static constexpr std::size_t kWindowSize = 0x600000;
  // What the buffer holds beyond one window, so that a window rarely has to
  // be moved to the front before the read that completes it.
  static constexpr std::size_t kReadAhead = 2u << 20;
  static constexpr std::size_t kCapacity = kWindowSize + kReadAhead;
  // What fills read depends on kCapacity alone; the buffer has room for two
  // more fills past it, so that where every window is wanted whole (walks
  // that run to their window's end) it moves a third as often.
  static constexpr std::size_t kBufferSize = kCapacity + 2 * kReadAhead;
  // Where moves carry most of a window again and again (content whose every
  // candidate wants its window whole, such as markers in a row), the room
  // widens to eight fills, and the window moves a quarter as often. Every
  // buffer is allocated this large, but its pages past kBufferSize are
  // touched only once the room widens. The fills stay as they were: only
  // where they land differs.
  static constexpr std::size_t kWideBufferSize = kCapacity + 8 * kReadAhead;
  static constexpr unsigned kLargeMovesBeforeWidening = 4;

  // Obtains the buffer; check Allocated(). `bytes` must outlive the reader.
  explicit ImageReader(ImageBytes& bytes);

  bool Allocated() const { return buffer_ != nullptr; }

  // The image's bytes from `offset` on: `want` of them (at most kWindowSize),
  // or fewer where the image ends. Valid until the next call.
  ByteSpan Bytes(std::uint64_t offset, std::size_t want);

  // What the buffer already holds from `offset` on, at most `want` bytes,
  // without reading or moving anything. Empty when `offset` is not held.
  ByteSpan Held(std::uint64_t offset, std::size_t want) const;

  // Keeps the bytes of every span handed out so far from the current buffer
  // valid while the result is held, for another thread to read: when the
  // reader has to move them, or to read elsewhere over them, it goes on in
  // a spare buffer instead.
  std::shared_ptr<const std::uint8_t[]> Keep() const { return buffer_; }
  // Buffers still held by a Keep, or the reader's own.
  std::size_t BuffersInUse() const;
  // Makes sure a move can go into a spare while Keep results are held;
  // false when its memory cannot be had (release them all, then the reader
  // moves in place as without them).
  bool PrepareSpare();

 private:
  ImageBytes& bytes_;
  std::shared_ptr<std::uint8_t[]> buffer_;
  std::vector<std::shared_ptr<std::uint8_t[]>> spares_;  // free once only spares_ holds one
  std::size_t room_ = kBufferSize;  // of every buffer used: kBufferSize, or kWideBufferSize
  unsigned large_moves_ = 0;        // moves of most of a window so far
  const std::uint8_t* At(std::uint64_t offset) const {
    return buffer_.get() + static_cast<std::size_t>(offset - front_);
  }
  void MoveToFront();  // the bytes held, to buffer_[0]
  // A spare no Keep result holds, made where there is none.
  std::shared_ptr<std::uint8_t[]>& FreeSpare();

  std::uint64_t front_ = 0;         // image offset of buffer_[0]
  std::uint64_t base_ = 0;          // image offset of the first byte held
  std::size_t filled_ = 0;          // bytes held from base_ on
  std::uint64_t end_ = UINT64_MAX;  // image size, once met
};
