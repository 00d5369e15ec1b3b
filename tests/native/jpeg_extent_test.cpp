// The walk's result for hand-made marker sequences, and for real encoder
// output.
#include "carving/jpeg_extent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Reads blank-separated hex tokens until one fails to parse or the text ends, so "FF D8" gives the
// bytes 0xFF and 0xD8 and an empty text gives none. The cast keeps the low eight bits, so a token
// above FF would lose its upper part.
Bytes Hex(const std::string& text) {
  std::istringstream in(text);
  Bytes bytes;
  unsigned value;
  while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
  return bytes;
}

std::uint32_t Measure(const Bytes& bytes) {
  return JpegExtent(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

struct Case {
  const char* bytes;
  // Length from the first byte through the first EOI the walk reaches, or 0 when it gives up or
  // runs out of bytes.
  std::uint32_t expected;
  const char* why;
};

// The rows after the bare SOI, EOI pair share one layout down to the reserved code: SOI, a marker,
// its length field, two payload bytes and EOI, which makes 10 bytes. The length counts itself but
// not the marker, so 00 04 covers two payload bytes and 00 02 none. Only the marker code differs
// there, so the result depends on whether that code is accepted.
const Case kCases[] = {
    {"FF D8 FF D9", 4, "SOI, EOI"},
    {"FF D8 FF E0 00 04 00 00 FF D9", 10, "APP0 segment skipped"},
    {"FF D8 FF DB 00 04 00 00 FF D9", 10, "DQT skipped"},
    {"FF D8 FF DD 00 04 00 00 FF D9", 10, "DRI skipped"},
    {"FF D8 FF EF 00 04 00 00 FF D9", 10, "APP15 skipped"},
    {"FF D8 FF FE 00 04 00 00 FF D9", 10, "COM skipped"},
    {"FF D8 FF C0 00 04 00 00 FF D9", 10, "SOF0 skipped"},
    {"FF D8 FF C2 00 04 00 00 FF D9", 10, "SOF2 skipped"},
    {"FF D8 FF C4 00 04 00 00 FF D9", 10, "DHT skipped"},
    {"FF D8 FF C1 00 04 00 00 FF D9", 0, "extended sequential frame rejected"},
    {"FF D8 FF C3 00 04 00 00 FF D9", 0, "lossless frame rejected"},
    {"FF D8 FF C9 00 04 00 00 FF D9", 0, "arithmetic frame rejected"},
    {"FF D8 FF CC 00 04 00 00 FF D9", 0, "DAC rejected"},
    {"FF D8 FF DC 00 04 00 00 FF D9", 0, "DNL rejected"},
    {"FF D8 FF DE 00 04 00 00 FF D9", 0, "DHP rejected"},
    {"FF D8 FF DF 00 04 00 00 FF D9", 0, "EXP rejected"},
    {"FF D8 FF F0 00 04 00 00 FF D9", 0, "JPG0 rejected"},
    {"FF D8 FF FD 00 04 00 00 FF D9", 0, "JPG13 rejected"},
    {"FF D8 FF 01 00 04 00 00 FF D9", 0, "TEM rejected"},
    {"FF D8 FF BF 00 04 00 00 FF D9", 0, "reserved code rejected"},
    {"FF D8 FF DA 00 02 01 02 FF 00 FF D0 AA FF D9", 15, "stuffed byte and RST in scan data"},
    {"FF D8 FF DA 00 02 11 22 FF FF D9", 0, "fill byte ahead of EOI"},
    {"FF D8 FF DA 00 02 FF D8 FF D9", 10, "SOI ends scan data and is stepped over"},
    {"FF D8 FF E1 00 0A FF D8 FF D9 AA AA AA AA FF D9", 16, "markers inside APP1 ignored"},
    {"FF D8 FF D8 FF D9", 6, "second SOI stepped over"},
    {"FF D8 FF D4 12 34 FF D9", 8, "RST between segments"},
    {"FF D8 FF E0 00 00 FF D9", 0, "segment length 0 read as a marker"},
    {"FF D8 FF E0 00 01 FF D9", 0, "segment length 1 lands inside a marker"},
    {"FF D8 FF E0 00 02 FF D9", 8, "segment with no payload"},
    {"FF D8 FF C4 FF D9", 0, "EOI bytes read as a length past the end"},
    {"FF D8 00 FF D9", 0, "a byte between markers"},
    {"FF D8 FF D9 FF D9", 4, "first EOI ends the walk"},
    {"FF D8 FF DA 00 02 00 FF D9 AA BB CC FF", 9, "bytes after EOI not counted"},
    {"FF D9 00", 2, "SOI not required"},
    {"FF D8 FF DA 00 02 11 22 33", 0, "scan data runs to the end"},
    {"FF D8 FF DA 00 02 11 22 FF", 0, "FF as the last byte of scan data"},
    {"FF D8 FF DA 00 02 FF D0", 0, "RST as the last bytes"},
    {"FF D8 FF E0 00", 0, "half a segment length"},
    {"FF D8 FF", 0, "half a marker code"},
    {"FF D8 FF E0 00 06 00 00 FF D9", 0, "segment carries the position to the end"},
    {"FF D8 FF E0 00 08 00 00 FF D9", 0, "segment carries the position past the end"},
    {"FF D8", 0, "SOI only"},
    {"D8 FF D9", 0, "first byte not FF"},
};

TEST(JpegExtent, MarkerTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Measure(Hex(c.bytes)), c.expected) << c.bytes << " (" << c.why << ")";
  }
}

TEST(JpegExtent, ReadsNothingAtOrBeyondTheLength) {
  const Bytes bytes = Hex("FF D8 FF D9");
  // The fourth byte is still there in memory, so only the length argument can make this 0.
  EXPECT_EQ(JpegExtent(bytes.data(), 3), 0u);  // the EOI pair is not wholly inside
  EXPECT_EQ(JpegExtent(bytes.data(), 0), 0u);
  // A buffer that ends exactly where the walk would read further: the heap
  // sanitizer catches a read of the byte after the last.
  for (const Case& c : kCases) {
    // Hex grows its result with push_back, which may leave spare capacity behind the last byte,
    // where a stray read could go unnoticed. The copy is shrunk so that its allocation ends with
    // the data.
    const Bytes exact = Hex(c.bytes);
    std::vector<std::uint8_t> heap(exact.begin(), exact.end());
    heap.shrink_to_fit();
    EXPECT_EQ(JpegExtent(heap.data(), static_cast<std::uint32_t>(heap.size())), c.expected);
  }
}

TEST(JpegExtent, SegmentLengthNear64KiBDoesNotWrap) {
  Bytes bytes = Hex("FF D8 FF E0 FF FF");
  // Two SOI bytes, two marker bytes and 0xFFFF counted bytes put the next marker at 65539, which a
  // 16-bit position would turn into 3. With EOI the expected result is 65541.
  bytes.resize(2 + 2 + 0xFFFF, 0x00);
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  EXPECT_EQ(Measure(bytes), bytes.size());
  bytes.pop_back();
  EXPECT_EQ(Measure(bytes), 0u);
}

TEST(JpegExtent, RealEncoderOutput) {
  // Baseline and progressive Huffman streams with restart intervals are
  // measured to their last byte; arithmetic and extended frames are rejected.
  for (const char* name : {"baseline.jpg", "progressive.jpg", "restart.jpg", "optimized.jpg",
                           "thumb.jpg", "large.jpg"}) {
    Bytes picture = LoadFixture(name);
    const std::size_t size = picture.size();
    EXPECT_EQ(Measure(picture), size) << name;
    // The added bytes hold an FF D9 of their own, so a search for the last such pair would answer
    // size + 3.
    picture.insert(picture.end(), {0x00, 0xFF, 0xD9, 0x12});  // what follows is not counted
    EXPECT_EQ(Measure(picture), size) << name;
    // Counted from the original size, this drops the four added bytes as well as the D9 of the
    // picture's EOI.
    picture.resize(size - 1);  // cut off inside the EOI pair
    EXPECT_EQ(Measure(picture), 0u) << name;
  }
  for (const char* name : {"arithmetic.jpg", "extended.jpg"}) {
    EXPECT_EQ(Measure(LoadFixture(name)), 0u) << name;
  }
}

}  // namespace
