// Any bytes at all: the walk must stay inside the buffer and give 0 or the
// end of an EOI pair that lies wholly inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "carving/jpeg_extent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A heap block of exactly this size, so a read one past the end is caught.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  const auto length = static_cast<std::uint32_t>(size);
  const std::uint32_t result = JpegExtent(exact.get(), length);
  if (result != 0) {
    if (result < 2 || result > length) std::abort();
    if (exact[result - 2] != 0xFF || exact[result - 1] != 0xD9) std::abort();
    // Only the bytes up to the EOI decide: the same prefix alone gives the same.
    if (JpegExtent(exact.get(), result) != result) std::abort();
  }
  return 0;
}
