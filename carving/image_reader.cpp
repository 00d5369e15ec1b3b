#include "carving/image_reader.h"

#include <cassert>
#include <cstring>
#include <new>

ImageReader::ImageReader(NativeFile& file)
    : file_(file), buffer_(new (std::nothrow) std::uint8_t[kCapacity]) {}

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
    const std::int64_t count =
        file_.ReadAt(base_ + filled_, buffer_.get() + filled_, kCapacity - filled_);
    if (count <= 0) {
      end_ = base_ + filled_;
      read_failed_ = read_failed_ || count < 0;
      break;
    }
    filled_ += static_cast<std::size_t>(count);
  }
  const std::size_t held = filled_ > start ? filled_ - start : 0;
  return ByteSpan{buffer_.get() + start, held < want ? held : want};
}
