// Any bytes at all, read both as an Exif block's TIFF structure and as a JPEG
// stream's segments: the readers must stay inside the buffer, and what they
// report must be what the report may hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "carving/exif_reader.h"
#include "carving/picture_facts.h"

namespace {

void CheckText(const std::string& text) {
  if (text.size() > 128) std::abort();
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  if (!text.empty() && text.back() == ' ') std::abort();
}

void Check(const ExifFacts& facts) {
  CheckText(facts.make);
  CheckText(facts.model);
  if (facts.orientation > 8) std::abort();
  if (!facts.taken.empty()) {
    const char pattern[] = "0000-00-00T00:00:00";
    if (facts.taken.size() != sizeof pattern - 1) std::abort();
    for (std::size_t i = 0; i < facts.taken.size(); ++i) {
      const bool digit = facts.taken[i] >= '0' && facts.taken[i] <= '9';
      if ((pattern[i] == '0') != digit || (!digit && facts.taken[i] != pattern[i])) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A heap block of exactly this size, so a read one past the end is caught.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  Check(ReadExif(exact.get(), size));
  const PictureFacts facts = ReadPictureFacts(exact.get(), static_cast<std::uint32_t>(size));
  Check(facts.exif);
  if (facts.coding != FrameCoding::kUnknown && facts.coding != FrameCoding::kBaseline &&
      facts.coding != FrameCoding::kProgressive && facts.coding != FrameCoding::kArithmetic) {
    std::abort();
  }
  return 0;
}
