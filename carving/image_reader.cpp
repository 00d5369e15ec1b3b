#include "carving/image_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

ImageReader::ImageReader(NativeFile& file, std::int64_t size)
    : file_(file), buffer_(new (std::nothrow) std::uint8_t[kCapacity]) {
  if (size >= 0) {
    end_ = static_cast<std::uint64_t>(size);
    size_known_ = true;
  }
}

ByteSpan ImageReader::Held(std::uint64_t offset, std::size_t want) const {
  if (offset < base_ || offset >= base_ + filled_) return ByteSpan{nullptr, 0};
  const std::size_t start = static_cast<std::size_t>(offset - base_);
  const std::size_t held = filled_ - start;
  return ByteSpan{buffer_.get() + start, held < want ? held : want};
}

ByteSpan ImageReader::Bytes(std::uint64_t offset, std::size_t want) {
  assert(want <= kWindowSize);
  if (offset < base_ || offset > base_ + filled_) {  // not next to what is held
    base_ = offset;
    filled_ = 0;
  }
  std::size_t start = static_cast<std::size_t>(offset - base_);
  if (start + want > kCapacity) {  // keep what is held from offset on, at the front
    filled_ -= start;
    std::memmove(buffer_.get(), buffer_.get() + start, filled_);
    base_ = offset;
    start = 0;
  }
  // Reads fill the whole buffer: few, large, sequential reads.
  while (filled_ < start + want && base_ + filled_ < end_) {
    const std::uint64_t at = base_ + filled_;
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(kCapacity - filled_, end_ - at));  // end_ may be unknown
    std::int64_t count = -1;
    if (failures_in_a_row_ < kFailuresInARow) {
      count = file_.ReadAt(at, buffer_.get() + filled_, room);
    }
    std::size_t got = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (count < 0) got = ReadPastError(at, buffer_.get() + filled_, room);
    if (count > 0) failures_in_a_row_ = 0;
    if (got == 0) {  // the end of the image
      end_ = at;
      break;
    }
    filled_ += got;
  }
  const std::size_t held = filled_ > start ? filled_ - start : 0;
  return ByteSpan{buffer_.get() + start, held < want ? held : want};
}

void ImageReader::CountUnreadable(std::uint64_t at, std::uint8_t* to, std::size_t bytes) {
  std::memset(to, 0, bytes);
  if (unreadable_.count == 0) unreadable_.first = at;
  const std::uint64_t sectors = (bytes + kSector - 1) / kSector;
  unreadable_.count += sectors;
  unreadable_.last = at + (sectors - 1) * kSector;
  failures_in_a_row_ += sectors;
  dead_stretch_ += bytes;
}

std::size_t ImageReader::ReadPastError(std::uint64_t at, std::uint8_t* to, std::size_t room) {
  std::size_t done = 0;
  while (done < room && !read_failed_) {
    if (failures_in_a_row_ >= kFailuresInARow) {
      done += SkipDeadStretch(at + done, to + done, room - done);
      if (failures_in_a_row_ >= kFailuresInARow) break;  // still dead: stays for the next read
      continue;
    }
    const std::size_t piece = std::min(kPiece, room - done);
    // A piece that fails, also as a device gone, is read sector by sector, so
    // the end of what can be read is found to the sector.
    const std::int64_t count = file_.ReadAt(at + done, to + done, piece);
    if (count == 0) {
      break;  // the end of the image
    } else if (count > 0) {
      done += static_cast<std::size_t>(count);
      failures_in_a_row_ = 0;
      dead_stretch_ = 0;
    } else {
      const std::size_t sectors = ReadSectors(at + done, to + done, piece);
      if (sectors == 0) break;
      done += sectors;
    }
  }
  if (read_failed_) end_ = at + done;
  return done;
}

std::size_t ImageReader::ReadSectors(std::uint64_t at, std::uint8_t* to, std::size_t room) {
  std::size_t done = 0;
  while (done < room && failures_in_a_row_ < kFailuresInARow) {
    const std::size_t sector = std::min(kSector, room - done);
    const std::int64_t count = file_.ReadAt(at + done, to + done, sector);
    if (count == NativeFile::kDeviceGone) {
      read_failed_ = true;
      break;
    }
    if (count == 0) break;
    if (count > 0) {
      done += static_cast<std::size_t>(count);
      failures_in_a_row_ = 0;
      dead_stretch_ = 0;
      continue;
    }
    CountUnreadable(at + done, to + done, sector);
    done += sector;
  }
  if (failures_in_a_row_ >= kFailuresInARow && next_skip_ == 0) next_skip_ = kFailuresInARow;
  return done;
}

std::size_t ImageReader::SkipDeadStretch(std::uint64_t at, std::uint8_t* to, std::size_t room) {
  std::size_t done = 0;
  while (done < room) {
    if (!size_known_ && dead_stretch_ >= kLongestDeadStretch) {
      read_failed_ = true;  // nothing answers: taken for a device that went away
      return done;
    }
    const std::uint64_t position = at + done;
    if (readable_again_ <= position) readable_again_ = 0;
    // Probe ahead by a step that doubles; once a probe has read, halve the
    // distance to it until the first sector that reads is found.
    std::uint64_t distance =
        readable_again_ != 0 ? (readable_again_ - position) / kSector / 2 : next_skip_;
    const std::uint64_t sectors_left = (room - done + kSector - 1) / kSector;
    if (distance >= sectors_left) distance = sectors_left - 1;  // within this buffer
    const std::uint64_t probe = position + distance * kSector;
    const std::size_t probe_at = static_cast<std::size_t>(probe - at);
    const std::size_t size = std::min(kSector, room - probe_at);
    const std::int64_t count = file_.ReadAt(probe, to + probe_at, size);
    if (count == NativeFile::kDeviceGone) {
      read_failed_ = true;
      return done;
    }
    if (count >= 0) {
      if (distance > 0) {  // readable there (or past the end): look closer
        readable_again_ = probe;
        continue;
      }
      if (count == 0) return done;  // the end of the image
      failures_in_a_row_ = 0;       // readable again: back to large reads
      dead_stretch_ = 0;
      next_skip_ = 0;
      readable_again_ = 0;
      return done + static_cast<std::size_t>(count);
    }
    CountUnreadable(position, to + done, probe_at + size - done);
    done = probe_at + size;
    if (readable_again_ == 0) next_skip_ *= 2;
  }
  return done;
}
