// The image reader's buffer: bytes a Keep holds stay as they are while the
// reader reads on, next to them or elsewhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "carving/image_reader.h"

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::size_t kWindow = ImageReader::kWindowSize;

// A byte of the image that no other offset shares by chance alone.
std::uint8_t ImageByte(std::uint64_t offset) {
  return static_cast<std::uint8_t>((offset * 0x9E3779B97F4A7C15u) >> 56);
}

bool HoldsImage(const std::uint8_t* bytes, std::uint64_t offset, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != ImageByte(offset + i)) return false;
  }
  return true;
}

// An image of `size` bytes made up as asked.
class MadeUpImage : public ImageBytes {
 public:
  explicit MadeUpImage(std::uint64_t size) : size_(size) {}
  std::size_t Fill(std::uint64_t offset, std::uint8_t* to, std::size_t size) override {
    if (offset >= size_) return 0;
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
    for (std::size_t i = 0; i < got; ++i) to[i] = ImageByte(offset + i);
    return got;
  }

 private:
  std::uint64_t size_;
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
    EXPECT_TRUE(HoldsImage(read.data, elsewhere, read.size));
    EXPECT_TRUE(HoldsImage(kept.data, 3 * kMiB, kept.size)) << "after " << elsewhere;
  }
  EXPECT_EQ(reader.BuffersInUse(), 2u);
  // Nothing is held any more: the reader goes on in one buffer.
  keep.reset();
  EXPECT_TRUE(reader.PrepareSpare());
  reader.Bytes(50 * kMiB, kWindow);
  EXPECT_EQ(reader.BuffersInUse(), 1u);
}

}  // namespace
