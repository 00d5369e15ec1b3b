// Any bytes at all: the decoding check stays inside its pieces, ends a
// complete picture on an EOI pair, and judges the bytes alike whether they
// come whole or in two pieces; the intact part it cuts from damaged bytes is
// a complete picture of its own. Keeping marks in every scan changes no
// verdict, and the second look at the bytes as a drive makes a joined or
// partial picture that decodes whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <vector>

#include "carving/jpeg_decode_check.h"
#include "carving/partial_picture.h"
#include "carving/picture_check.h"

namespace {

// The fuzz input as a drive, in a heap block of its own size.
class InputDrive : public DriveBytes {
 public:
  InputDrive(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  ByteSpan Bytes(std::uint64_t offset, std::size_t want) override {
    if (offset >= size_) return ByteSpan{data_, 0};
    const std::size_t left = size_ - static_cast<std::size_t>(offset);
    return ByteSpan{data_ + offset, want < left ? want : left};
  }
  bool Taken(std::uint64_t) const override { return false; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

constexpr std::size_t kSecondLookMost = 12288;

// A resume from the check's last mark over the rest of the bytes.
void ResumeStaysInside(const JpegDecodeCheck& check, const std::uint8_t* bytes, std::size_t size) {
  if (check.RecentMarks().empty()) return;
  const McuMark mark = check.RecentMarks().back();
  JpegDecodeCheck again = check;
  const DecodeResult resumed =
      again.Resume(mark, {StreamPiece{bytes + mark.byte, size - mark.byte}});
  if (resumed.end > size - mark.byte) std::abort();
}

}  // namespace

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
  if (result.verdict == DecodeVerdict::kDamaged) ResumeStaysInside(check, whole.get(), size);
  // Marks in every scan, as the second look keeps them: the same verdict,
  // and a resume from the last of them stays inside the bytes.
  JpegDecodeCheck every_scan;
  every_scan.RecordInEveryScan();
  const DecodeResult recorded = every_scan.Run({StreamPiece{whole.get(), size}});
  if (recorded.verdict != result.verdict || recorded.end != result.end) std::abort();
  if (recorded.verdict == DecodeVerdict::kDamaged) ResumeStaysInside(every_scan, whole.get(), size);
  // The second look over the bytes as a drive: what it writes as joined or
  // partial decodes whole. Small inputs only: its search tries every sector
  // with every cut, a tenth of a second over 64 KiB.
  InputDrive drive(whole.get(), size);
  PictureChecks checks;
  CheckedPicture first;
  if (size <= kSecondLookMost &&
      !checks.Complete(0, 0, PictureChecks::FirstLook(whole.get(), size, 0), &first) &&
      !checks.waiting().empty()) {
    const CheckedPicture repaired = checks.Repair(checks.waiting().front(), drive);
    if (repaired.status == PictureStatus::kJoined || repaired.status == PictureStatus::kPartial) {
      JpegDecodeCheck written;
      const DecodeResult again =
          written.Run({StreamPiece{repaired.bytes.data(), repaired.bytes.size()}});
      if (again.verdict != DecodeVerdict::kComplete || again.end != repaired.bytes.size()) {
        std::abort();
      }
    }
  }
  return 0;
}
