#include "carving/image_reader.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "rescue/first_pass.h"

std::size_t FirstPassBytes::Fill(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::uint64_t next = run_.first_pass.next;
    assert(next <= offset + filled);
    // Blocks before `offset` are read into `to` and then overwritten.
    const std::uint64_t behind = offset + filled - next;
    const std::size_t want =
        behind > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(behind, size - filled))
                   : size - filled;
    const Block block = NextBlock(&run_, to + filled, want);
    if (block.size == 0) break;
    if (behind == 0) filled += block.size;
  }
  return filled;
}

std::size_t FinishedBytes::Fill(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
  const std::uint64_t end = MapEnd(map_);
  if (offset >= end) return 0;
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - offset));
  std::memset(to, 0, size);
  for (const Span& span :
       SpansOfWithin(map_, RangeStatus::kFinished, Span{offset, offset + size})) {
    // Read once already: a read that fails now leaves zeros.
    for (std::uint64_t at = span.begin; at < span.end;) {
      std::uint8_t* into = to + (at - offset);
      const SourceRead read = source_.ReadAt(at, into, static_cast<std::size_t>(span.end - at));
      if (read.outcome != ReadOutcome::kData || read.count == 0) break;
      at += read.count;
    }
  }
  return size;
}

namespace {

// A buffer of kWideBufferSize bytes, or none where the memory cannot be had.
// The buffers are large, and where their pages are fresh (the first scan of
// a process) a first touch costs a fault for each: on Linux they are asked
// for in pages of 2 MiB (transparent huge pages, where the kernel gives
// them), which cost far fewer.
std::shared_ptr<std::uint8_t[]> NewBuffer() {
  std::shared_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                             std::uint8_t[ImageReader::kWideBufferSize]);
#if defined(__linux__)
  if (buffer) {
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(buffer.get());
    const std::uintptr_t first = (at + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t end = (at + ImageReader::kWideBufferSize) / kHugePage * kHugePage;
    // A hint: where it is not taken, small pages.
    if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }
#endif
  return buffer;
}

}  // namespace

ImageReader::ImageReader(ImageBytes& bytes) : bytes_(bytes), buffer_(NewBuffer()) {}

std::size_t ImageReader::BuffersInUse() const {
  std::size_t in_use = 1;
  for (const auto& spare : spares_) {
    if (spare.use_count() > 1) ++in_use;
  }
  return in_use;
}

bool ImageReader::PrepareSpare() {
  if (buffer_.use_count() == 1) return true;  // a move stays in place
  for (const auto& spare : spares_) {
    if (spare.use_count() == 1) return true;
  }
  std::shared_ptr<std::uint8_t[]> spare = NewBuffer();
  if (!spare) return false;
  spares_.push_back(std::move(spare));
  return true;
}

ByteSpan ImageReader::Held(std::uint64_t offset, std::size_t want) const {
  if (offset < base_ || offset >= base_ + filled_) return ByteSpan{nullptr, 0};
  const std::size_t held = static_cast<std::size_t>(base_ + filled_ - offset);
  return ByteSpan{At(offset), held < want ? held : want};
}

std::shared_ptr<std::uint8_t[]>& ImageReader::FreeSpare() {
  auto free_spare = std::find_if(spares_.begin(), spares_.end(),
                                 [](const auto& spare) { return spare.use_count() == 1; });
  if (free_spare != spares_.end()) return *free_spare;
  std::shared_ptr<std::uint8_t[]> spare = NewBuffer();  // PrepareSpare was not asked
  if (!spare) throw std::bad_alloc();
  spares_.push_back(std::move(spare));
  return spares_.back();
}

void ImageReader::MoveToFront() {
  if (room_ < kWideBufferSize && filled_ > kCapacity / 2 &&
      ++large_moves_ >= kLargeMovesBeforeWidening) {
    room_ = kWideBufferSize;
  }
  const std::uint8_t* from = At(base_);
  if (buffer_.use_count() == 1) {
    std::memmove(buffer_.get(), from, filled_);
  } else {  // another thread still reads the bytes: they stay where they are
    std::shared_ptr<std::uint8_t[]>& spare = FreeSpare();
    std::memcpy(spare.get(), from, filled_);
    std::swap(spare, buffer_);
  }
  front_ = base_;
}

ByteSpan ImageReader::Bytes(std::uint64_t offset, std::size_t want) {
  assert(want <= kWindowSize);
  if (offset < base_ || offset > base_ + filled_) {  // not next to what is held
    base_ = offset;
    front_ = offset;
    filled_ = 0;
    // The read lands at the buffer's front, maybe on bytes another thread
    // still reads: then it goes into a spare.
    if (buffer_.use_count() > 1) std::swap(FreeSpare(), buffer_);
  }
  std::size_t start = static_cast<std::size_t>(offset - base_);
  if (start + want > kCapacity) {  // what is held from offset on is kept
    filled_ -= start;
    base_ = offset;
    start = 0;
  }
  // Fills take the whole capacity: few, large, sequential reads. The bytes
  // held move to the front only where the buffer's room past kCapacity is
  // used up too, so that a window's bytes move less often.
  while (filled_ < start + want && base_ + filled_ < end_) {
    const std::uint64_t at = base_ + filled_;
    const std::size_t size = kCapacity - filled_;
    if (at - front_ + size > room_) MoveToFront();
    const std::size_t got = bytes_.Fill(at, buffer_.get() + (at - front_), size);
    if (got == 0) {  // the end of the image
      end_ = at;
      break;
    }
    filled_ += got;
  }
  const std::size_t held = filled_ > start ? filled_ - start : 0;
  return ByteSpan{At(offset), held < want ? held : want};
}
