#include "carving/partial_picture.h"

namespace {

constexpr std::uint64_t kSector = 512;
// A break lies on a sector boundary at or before the byte where decoding
// failed, but foreign bytes may decode for a while first: rows are kept only
// when they end this far before the sector the failure is in.
constexpr std::uint64_t kBreakSlack = 2 * kSector;

void EndOfImage(std::vector<std::uint8_t>* part) {
  part->push_back(0xFF);
  part->push_back(0xD9);
}

}  // namespace

bool IntactPart(const JpegDecodeCheck& check, const std::vector<std::uint8_t>& bytes,
                std::uint64_t break_at, std::vector<std::uint8_t>* part, double* share) {
  const FrameLayout& frame = check.frame();
  if (frame.components == 0) return false;
  if (frame.progressive) {
    // The scans before the broken one make a picture of lower quality, once
    // every component has its DC.
    if (check.scans_complete() == 0 || !check.AllDcCoded()) return false;
    const std::uint64_t end = check.complete_scans_end();
    if (end > bytes.size()) return false;
    part->assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    EndOfImage(part);
    *share = static_cast<double>(check.complete_scans_mcus()) /
             static_cast<double>(check.mcus_reached());
    return true;
  }
  // Sequential: the first scan, holding every component (or the only one).
  if (check.scans_complete() != 0 || !check.scan_interleaved()) return false;
  const std::uint64_t sector_start = break_at / kSector * kSector;
  if (sector_start < kBreakSlack) return false;
  const std::uint64_t limit = sector_start - kBreakSlack;
  const McuMark* last = nullptr;
  for (const McuMark& mark : check.row_marks()) {
    if (mark.mcu > 0 && mark.byte + (mark.used_bits != 0 ? 1 : 0) <= limit) last = &mark;
  }
  if (last == nullptr || last->byte >= bytes.size()) return false;
  const std::uint32_t rows = last->mcu / check.scan_mcus_across();
  const std::uint32_t row_height = 8u * frame.max_v;
  const std::uint32_t height = rows * row_height;
  if (height == 0 || height >= frame.height || frame.frame_header + 7 > bytes.size()) return false;

  part->assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(last->byte));
  if (last->used_bits != 0) {
    // The row ends inside this byte: the rest of it is padding of one bits.
    const auto byte = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(last->byte)] | (0xFFu >> last->used_bits));
    part->push_back(byte);
    if (byte == 0xFF) part->push_back(0x00);
  } else if (part->size() >= 2 && (*part)[part->size() - 2] == 0xFF &&
             (*part)[part->size() - 1] >= 0xD0 && (*part)[part->size() - 1] <= 0xD7) {
    part->resize(part->size() - 2);  // no restart marker before the end
  }
  EndOfImage(part);
  // The frame header says the new height.
  (*part)[static_cast<std::size_t>(frame.frame_header + 5)] = static_cast<std::uint8_t>(height >> 8);
  (*part)[static_cast<std::size_t>(frame.frame_header + 6)] = static_cast<std::uint8_t>(height & 0xFF);
  *share = static_cast<double>(last->mcu) / check.scan_mcus();
  return true;
}
