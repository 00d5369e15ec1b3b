// The image reader's buffer: bytes a Keep holds stay as they are while the
// reader reads on, next to them or elsewhere, in a buffer that widens or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "carving/image_reader.h"

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::size_t kWindow = ImageReader::kWindowSize;

// An image of `size` bytes, each unlike its neighbours; it notes where each
// fill began and what it gave.
class MadeUpImage : public ImageBytes {
 public:
  struct Filled {
    std::uint64_t offset;
    std::size_t size;
  };

  explicit MadeUpImage(std::uint64_t size) : bytes_(static_cast<std::size_t>(size)) {
    std::uint32_t state = 1;
    for (std::size_t i = 0; i + 4 <= bytes_.size(); i += 4) {
      state = state * 1664525u + 1013904223u;
      std::memcpy(&bytes_[i], &state, 4);
    }
  }
  std::size_t Fill(std::uint64_t offset, std::uint8_t* to, std::size_t size) override {
    if (offset >= bytes_.size()) return 0;
    const auto got =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
    std::memcpy(to, bytes_.data() + offset, got);
    fills.push_back(Filled{offset, got});
    return got;
  }
  // Whether `span` holds the image's bytes from `offset` on.
  bool Holds(const ByteSpan& span, std::uint64_t offset) const {
    return offset + span.size <= bytes_.size() &&
           std::memcmp(span.data, bytes_.data() + offset, span.size) == 0;
  }

  std::vector<Filled> fills;

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads that land before or past what the buffer holds start again at its
// front, where the kept window lies.
TEST(ImageReaderTest, KeptBytesStayWhenTheNextReadIsElsewhere) {
  MadeUpImage image(128 * kMiB);
  ImageReader reader(image);
  ASSERT_TRUE(reader.Allocated());
  const ByteSpan kept = reader.Bytes(3 * kMiB, kWindow);
  std::shared_ptr<const std::uint8_t[]> keep = reader.Keep();
  for (const std::uint64_t elsewhere : {100 * kMiB, 20 * kMiB, 3 * kMiB + 512}) {
    const ByteSpan read = reader.Bytes(elsewhere, kWindow);
    ASSERT_EQ(read.size, kWindow);
    EXPECT_TRUE(image.Holds(read, elsewhere));
    EXPECT_TRUE(image.Holds(kept, 3 * kMiB)) << "after " << elsewhere;
  }
  EXPECT_EQ(reader.BuffersInUse(), 2u);
  // Nothing is held any more: the reader goes on in one buffer.
  keep.reset();
  EXPECT_TRUE(reader.PrepareSpare());
  reader.Bytes(50 * kMiB, kWindow);
  EXPECT_EQ(reader.BuffersInUse(), 1u);
}

// Content whose every candidate wants its window whole moves the window again
// and again, and the buffer widens: every window still holds the image, kept
// ones stay as they are, and the image is read once, in order.
TEST(ImageReaderTest, WindowsWantedWholeAtEveryStepStayExactAsTheBufferWidens) {
  constexpr std::uint64_t kSize = 64 * kMiB;
  MadeUpImage image(kSize);
  ImageReader reader(image);
  ASSERT_TRUE(reader.Allocated());
  struct Kept {
    std::shared_ptr<const std::uint8_t[]> keep;
    ByteSpan span;
    std::uint64_t offset;
  };
  std::vector<Kept> kept;  // a few at a time, as walks ahead hold them
  for (std::uint64_t step = 0; step + kWindow <= kSize; step += 256 * 1024) {
    const ByteSpan window = reader.Bytes(step, kWindow);
    ASSERT_EQ(window.size, kWindow) << step;
    ASSERT_TRUE(image.Holds(window, step)) << step;
    if (step % kMiB != 0) continue;
    for (const Kept& held : kept) ASSERT_TRUE(image.Holds(held.span, held.offset)) << "at " << step;
    if (step % (2 * kMiB) == 0) {
      if (kept.size() == 3) kept.erase(kept.begin());
      kept.push_back(Kept{reader.Keep(), window, step});
    }
  }
  EXPECT_LE(reader.BuffersInUse(), 4u);
  std::uint64_t next = 0;
  for (const MadeUpImage::Filled& fill : image.fills) {
    ASSERT_EQ(fill.offset, next);
    next += fill.size;
  }
  EXPECT_EQ(next, kSize);
}

}  // namespace
