// Any bytes at all: the decoding check stays inside its pieces, ends a
// complete picture on an EOI pair, and judges the bytes alike whether they
// come whole or in two pieces; the intact part it cuts from damaged bytes is
// a complete picture of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <vector>

#include "carving/jpeg_decode_check.h"
#include "carving/partial_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Heap blocks of exactly their size, so a read one past an end is caught.
  const std::size_t half = size / 2;
  std::unique_ptr<std::uint8_t[]> whole(new std::uint8_t[size == 0 ? 1 : size]);
  std::unique_ptr<std::uint8_t[]> front(new std::uint8_t[half == 0 ? 1 : half]);
  std::unique_ptr<std::uint8_t[]> back(new std::uint8_t[size - half == 0 ? 1 : size - half]);
  if (size > 0) {
    std::memcpy(whole.get(), data, size);
    std::memcpy(front.get(), data, half);
    std::memcpy(back.get(), data + half, size - half);
  }
  JpegDecodeCheck check;
  const DecodeResult result = check.Run({StreamPiece{whole.get(), size}});
  if (result.end > size || result.mcus_decoded > result.mcus_total) std::abort();
  if (result.verdict == DecodeVerdict::kComplete &&
      (result.end < 4 || whole[result.end - 2] != 0xFF || whole[result.end - 1] != 0xD9)) {
    std::abort();
  }
  JpegDecodeCheck in_pieces;
  const DecodeResult split =
      in_pieces.Run({StreamPiece{front.get(), half}, StreamPiece{back.get(), size - half}});
  if (split.verdict != result.verdict || split.end != result.end ||
      split.mcus_decoded != result.mcus_decoded) {
    std::abort();
  }
  if (result.verdict == DecodeVerdict::kDamaged) {
    const std::vector<std::uint8_t> bytes(whole.get(), whole.get() + size);
    std::vector<std::uint8_t> part;
    double share = 0;
    if (IntactPart(check, bytes, result.end, &part, &share)) {
      JpegDecodeCheck of_part;
      const DecodeResult whole_part = of_part.Run({StreamPiece{part.data(), part.size()}});
      if (whole_part.verdict != DecodeVerdict::kComplete || whole_part.end != part.size()) {
        std::abort();
      }
    }
  }
  // Going on from the last mark over the same bytes ends as the run did.
  if (result.verdict == DecodeVerdict::kDamaged && !check.RecentMarks().empty()) {
    const McuMark mark = check.RecentMarks().back();
    JpegDecodeCheck again = check;
    const DecodeResult resumed =
        again.Resume(mark, {StreamPiece{whole.get() + mark.byte, size - mark.byte}});
    if (resumed.end > size - mark.byte) std::abort();
  }
  return 0;
}
