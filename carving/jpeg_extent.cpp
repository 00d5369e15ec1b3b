#include "carving/jpeg_extent.h"

#include <array>
#include <cstring>

namespace {

// The markers of baseline and progressive Huffman streams with their usual
// tables and segments; every other code ends the walk with 0.
constexpr MarkerAction ActionOf(int second) {
  switch (second) {
    case 0xC0:  // SOF0, baseline frame
    case 0xC2:  // SOF2, progressive frame
    case 0xC4:  // DHT
    case 0xDB:  // DQT
    case 0xDD:  // DRI
    case 0xFE:  // COM
      return MarkerAction::kSkipSegment;
    case 0xD8:  // SOI
      return MarkerAction::kStepOver;
    case 0xDA:  // SOS
      return MarkerAction::kStartOfScan;
    case 0xD9:  // EOI
      return MarkerAction::kEndOfImage;
    default:
      break;
  }
  if (second >= 0xE0 && second <= 0xEF) return MarkerAction::kSkipSegment;  // APP0..APP15
  if (second >= 0xD0 && second <= 0xD7) return MarkerAction::kRestart;      // RST0..RST7
  return MarkerAction::kReject;
}

constexpr std::array<MarkerAction, 256> MakeActionTable() {
  std::array<MarkerAction, 256> table{};
  for (std::size_t second = 0; second < 256; ++second) {
    table[second] = ActionOf(static_cast<int>(second));
  }
  return table;
}

}  // namespace

// Looked up at every marker of every walk.
const std::array<MarkerAction, 256> kMarkerActionOf = MakeActionTable();

namespace {

// Moves past entropy-coded data: stops on an FF whose next byte is not 00 (a
// marker, left unconsumed), or at `length`. Stuffed FF 00 pairs are passed over.
std::uint32_t SkipEntropyCodedData(const std::uint8_t* data, std::uint32_t length,
                                   std::uint32_t position) {
  while (position < length) {
    const void* ff = std::memchr(data + position, 0xFF, length - position);
    if (ff == nullptr) return length;
    position = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(ff) - data);
    if (position + 1 >= length) return length;  // the byte after FF lies outside
    if (data[position + 1] != 0x00) return position;
    position += 2;
  }
  return position;
}

}  // namespace

std::uint32_t JpegExtent(const std::uint8_t* data, std::uint32_t length) {
  // 64-bit, so that position + 2 + segment length cannot wrap near 4 GiB.
  std::uint64_t position = 0;
  while (position < length) {
    if (position + 1 >= length) return 0;  // second byte of the marker code
    const MarkerAction action = MarkerActionFor(data[position], data[position + 1]);
    switch (action) {
      case MarkerAction::kSkipSegment:
      case MarkerAction::kStartOfScan: {
        if (position + 3 >= length) return 0;  // the two bytes of the segment length
        const std::uint32_t segment_length =
            (static_cast<std::uint32_t>(data[position + 2]) << 8) | data[position + 3];
        position += 2 + segment_length;
        if (action == MarkerAction::kStartOfScan && position < length) {
          position = SkipEntropyCodedData(data, length, static_cast<std::uint32_t>(position));
        }
        break;
      }
      case MarkerAction::kStepOver:
        position += 2;
        break;
      case MarkerAction::kRestart:
        position += 2;
        if (position < length) {
          position = SkipEntropyCodedData(data, length, static_cast<std::uint32_t>(position));
        }
        break;
      case MarkerAction::kEndOfImage:
        return static_cast<std::uint32_t>(position + 2);
      case MarkerAction::kReject:
        return 0;
    }
  }
  return 0;
}
