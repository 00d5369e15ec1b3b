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

// The sectors of the image that could not be read and count as zeros.
struct UnreadableSectors {
  std::uint64_t count = 0;
  std::uint64_t first = 0;  // byte offset of the first one
  std::uint64_t last = 0;   // byte offset of the last one
};

class ImageReader {
 public:
  // The largest window asked for: 6 MiB, the scan buffer of a candidate.
  static constexpr std::size_t kWindowSize = 0x600000;
  // What the buffer holds beyond one window, so that a window rarely has to
  // be moved to the front before the read that completes it.
  static constexpr std::size_t kReadAhead = 2u << 20;
  static constexpr std::size_t kCapacity = kWindowSize + kReadAhead;

  static constexpr std::size_t kSector = 512;
  // A large read that fails is read again in pieces of this size, a piece
  // that fails sector by sector.
  static constexpr std::size_t kPiece = 32u << 10;
  // After this many unreadable sectors in a row the reader stops trying each
  // one: it probes single sectors at distances that double, then halves the
  // last distance until it finds where reading works again, and counts what
  // lies before as unreadable, so a dead stretch costs a few dozen reads.
  static constexpr std::uint64_t kFailuresInARow = 16;
  // Where the image's size is not known, a dead stretch this long counts as
  // its end: nothing more can be read.
  static constexpr std::uint64_t kLongestDeadStretch = 64u << 20;

  // Obtains the buffer; check Allocated(). `file` must outlive the reader.
  // `size` is the image's size where the system can tell, else -1.
  explicit ImageReader(NativeFile& file, std::int64_t size = -1);

  bool Allocated() const { return buffer_ != nullptr; }

  // The image's bytes from `offset` on: `want` of them (at most kWindowSize),
  // or fewer where the image ends. Valid until the next call.
  ByteSpan Bytes(std::uint64_t offset, std::size_t want);

  // What the buffer already holds from `offset` on, at most `want` bytes,
  // without reading or moving anything. Empty when `offset` is not held.
  ByteSpan Held(std::uint64_t offset, std::size_t want) const;

  // True when the device went away (a card pulled out, or nothing readable
  // for kLongestDeadStretch where the size is not known): the image then
  // counts as ending there.
  bool ReadFailed() const { return read_failed_; }

  // The sectors that could not be read: they read as zeros, and the bytes
  // after them keep their offsets.
  const UnreadableSectors& Unreadable() const { return unreadable_; }

 private:
  // Reads [at, at + room) into `to` after a large read there failed; returns
  // the bytes filled, which are fewer only where the image ends.
  std::size_t ReadPastError(std::uint64_t at, std::uint8_t* to, std::size_t room);
  // One piece, sector by sector; stops early on entering a dead stretch.
  std::size_t ReadSectors(std::uint64_t at, std::uint8_t* to, std::size_t room);
  // A dead stretch: probes ahead at doubling distances, then halves back to
  // where reading works again; what lies before counts as unreadable.
  std::size_t SkipDeadStretch(std::uint64_t at, std::uint8_t* to, std::size_t room);
  void CountUnreadable(std::uint64_t at, std::uint8_t* to, std::size_t bytes);

  NativeFile& file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t base_ = 0;          // image offset of buffer_[0]
  std::size_t filled_ = 0;          // bytes of buffer_ holding image data
  std::uint64_t end_ = UINT64_MAX;  // image size, once known or met
  bool read_failed_ = false;
  bool size_known_ = false;
  UnreadableSectors unreadable_;
  std::uint64_t failures_in_a_row_ = 0;  // unreadable sectors since the last that read
  std::uint64_t next_skip_ = 0;          // sectors the next failed probe skips
  std::uint64_t readable_again_ = 0;     // a sector ahead known to read, or 0
  std::uint64_t dead_stretch_ = 0;       // bytes since the last sector that read
};
