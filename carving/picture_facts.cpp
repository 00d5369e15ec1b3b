#include "carving/picture_facts.h"

#include <cstring>

namespace {

// The frame headers SOF0 to SOF15. C4 (DHT), C8 (JPG) and CC (DAC) share
// the range but are no frames.
bool IsFrameHeader(std::uint8_t code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// The walk passes only SOF0 and SOF2; the arithmetic-coded frames (SOF9 and
// up) are named for streams measured some other way. The extended, lossless
// and hierarchical Huffman frames have no name in the report.
FrameCoding CodingOf(std::uint8_t code) {
  if (code == 0xC0) return FrameCoding::kBaseline;
  if (code == 0xC2) return FrameCoding::kProgressive;
  if (code >= 0xC9) return FrameCoding::kArithmetic;
  return FrameCoding::kUnknown;
}

std::uint16_t BigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

const char* CodingName(FrameCoding coding) {
  switch (coding) {
    case FrameCoding::kBaseline:
      return "baseline";
    case FrameCoding::kProgressive:
      return "progressive";
    case FrameCoding::kArithmetic:
      return "arithmetic";
    case FrameCoding::kUnknown:
      break;
  }
  return "";
}

PictureFacts ReadPictureFacts(const std::uint8_t* stream, std::uint32_t length) {
  PictureFacts facts;
  bool have_frame = false;
  bool have_exif = false;
  std::uint64_t position = 0;
  while (position + 4 <= length && stream[position] == 0xFF) {
    const std::uint8_t code = stream[position + 1];
    if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) {  // SOI, RSTn: no segment
      position += 2;
      continue;
    }
    if (code == 0xDA || code == 0xD9) break;  // the first scan, or the end
    const std::uint16_t segment_length = BigEndian16(stream + position + 2);
    if (segment_length < 2 || position + 2 + segment_length > length) break;
    const std::uint8_t* payload = stream + position + 4;
    const std::uint32_t payload_length = segment_length - 2u;

    // Precision, height, width: the first five bytes of a frame header.
    if (IsFrameHeader(code) && !have_frame && payload_length >= 5) {
      have_frame = true;
      facts.height = BigEndian16(payload + 1);
      facts.width = BigEndian16(payload + 3);
      facts.coding = CodingOf(code);
    } else if (code == 0xE1 && !have_exif && payload_length >= sizeof kExifHeader &&
               std::memcmp(payload, kExifHeader, sizeof kExifHeader) == 0) {
      have_exif = true;
      facts.exif = ReadExif(payload + sizeof kExifHeader, payload_length - sizeof kExifHeader);
    }
    position += 2 + segment_length;
  }
  return facts;
}
