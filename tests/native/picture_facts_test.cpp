// The Exif reader on hand-made TIFF blocks, honest and hostile, and the frame
// facts of real encoder output.
#include "carving/picture_facts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "carving/exif_reader.h"
#include "tests/support/test_support.h"

namespace {

// An entry as it goes into a block: inline when it fits in four bytes,
// otherwise its value is placed after the IFDs and the entry points there
// (unless `offset` forces another place).
struct TestEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes value;  // already in the block's byte order
  // A value from 0 up is written as the entry's offset, and the entry's own value is then left
  // out. The 64-bit type leaves room for -1 beside the whole 32-bit range.
  std::int64_t offset = -1;
};

// Lays out a TIFF block as header, IFD0, the optional Exif IFD and then the values too long for
// their entries. Numeric values have to come from U16 and U32 of the same builder, because entry
// values are copied in without byte swapping.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool little_endian) : little_(little_endian) {}

  Bytes U16(std::uint32_t v) const {
    return little_ ? Bytes{Byte(v), Byte(v >> 8)} : Bytes{Byte(v >> 8), Byte(v)};
  }
  Bytes U32(std::uint32_t v) const {
    return little_ ? Bytes{Byte(v), Byte(v >> 8), Byte(v >> 16), Byte(v >> 24)}
                   : Bytes{Byte(v >> 24), Byte(v >> 16), Byte(v >> 8), Byte(v)};
  }
  // The closing NUL belongs to an entry's count: "Velcam" has six letters and gives 7.
  static Bytes Ascii(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
  }

  // IFD0 at offset 8; the Exif IFD, when given, right after it, pointed to by
  // a 0x8769 entry that this adds to IFD0.
  Bytes Build(std::vector<TestEntry> ifd0, const std::vector<TestEntry>& exif = {}) {
    // The size has to allow for the pointer entry before that is added, as the pointer's value
    // depends on it. With one entry of its own, IFD0 takes 2 + 24 + 4 = 30 bytes and the Exif IFD
    // starts at 38.
    const std::uint32_t ifd0_size = IfdSize(ifd0.size() + (exif.empty() ? 0 : 1));
    if (!exif.empty()) ifd0.push_back({0x8769, 4, 1, U32(8 + ifd0_size)});
    const std::uint32_t data_start = 8 + ifd0_size + (exif.empty() ? 0 : IfdSize(exif.size()));
    Bytes block = little_ ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    Append(block, U16(42));
    Append(block, U32(8));
    Bytes data;
    AppendIfd(block, ifd0, data_start, data);
    // Both IFDs add to the same data with the same data_start, so the long values of this one land
    // behind those of IFD0.
    if (!exif.empty()) AppendIfd(block, exif, data_start, data);
    Append(block, data);
    return block;
  }

 private:
  static std::uint8_t Byte(std::uint32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }
  // Two bytes for the entry count, 12 for each entry and four for the next IFD's offset. This must
  // match what AppendIfd writes, or the computed offsets miss their targets.
  static std::uint32_t IfdSize(std::size_t entries) {
    return static_cast<std::uint32_t>(2 + 12 * entries + 4);
  }
  static void Append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
  }

  void AppendIfd(Bytes& block, const std::vector<TestEntry>& entries, std::uint32_t data_start,
                 Bytes& data) const {
    Append(block, U16(static_cast<std::uint32_t>(entries.size())));
    for (const TestEntry& entry : entries) {
      Append(block, U16(entry.tag));
      Append(block, U16(entry.type));
      Append(block, U32(entry.count));
      if (entry.offset >= 0) {
        Append(block, U32(static_cast<std::uint32_t>(entry.offset)));
      } else if (entry.value.size() <= 4) {
        // A short value sits at the front of the four-byte field in either byte order, with zeros
        // behind it: 6 as a big-endian U16 becomes 00 06 00 00.
        Bytes inline_value = entry.value;
        inline_value.resize(4, 0);
        Append(block, inline_value);
      } else {
        // The offset is written before the value is appended, while data.size() still marks where
        // the value will start.
        Append(block, U32(data_start + static_cast<std::uint32_t>(data.size())));
        Append(data, entry.value);
      }
    }
    Append(block, U32(0));  // no next IFD
  }

  bool little_;
};

ExifFacts Read(const Bytes& block) { return ReadExif(block.data(), block.size()); }

TEST(ExifReader, ReadsTheFourFactsInEitherByteOrder) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    TiffBuilder tiff(little);
    // Five entries, the pointer included, make IFD0 66 bytes long, so the Exif IFD starts at 74
    // and the long values at 92.
    const Bytes block = tiff.Build(
        {{0x010F, 2, 7, TiffBuilder::Ascii("Velcam")},
         {0x0110, 2, 20, TiffBuilder::Ascii("VX-100, \"Travel\"  ")},  // blanks dropped
         {0x0112, 3, 1, tiff.U16(6)},
         {0x0132, 2, 20, TiffBuilder::Ascii("2030:01:01 00:00:00")}},  // modified, not taken
        {{0x9003, 2, 20, TiffBuilder::Ascii("2023:07:14 09:26:53")}});

    const ExifFacts facts = Read(block);

    EXPECT_EQ(facts.make, "Velcam");
    EXPECT_EQ(facts.model, "VX-100, \"Travel\"");
    EXPECT_EQ(facts.orientation, 6);
    EXPECT_EQ(facts.taken, "2023-07-14T09:26:53");
  }
}

TEST(ExifReader, TakesOnlyRealDatesAndOrientations) {
  struct DateCase {
    std::string exif;
    std::string iso;
  };
  // A blank after the seconds is tolerated, a fraction is not. 1900 divides by 100 but not by 400
  // and so has no 29 February, while 2000 has one. A refused date gives an empty text, not a
  // corrected one.
  const DateCase dates[] = {
      {"2019:12:31 23:59:59", "2019-12-31T23:59:59"},
      {"2024:02:29 12:00:00 ", "2024-02-29T12:00:00"},
      {"    :  :     :  :  ", ""},  // a camera whose clock was never set
      {"0000:00:00 00:00:00", ""},
      {"2023:13:01 00:00:00", ""},
      {"2023:02:29 12:00:00", ""},  // no leap year
      {"1900:02:29 12:00:00", ""},
      {"2000:02:29 12:00:00", "2000-02-29T12:00:00"},
      {"2023:04:31 08:00:00", ""},
      {"2023:12:31 08:00:00", "2023-12-31T08:00:00"},
      {"2023:07:14 24:00:00", ""},
      {"2023-07-14 09:26:53", ""},
      {"2023:07:14 09:26", ""},
      {"2023:07:14 09:26:53.25", ""},
  };
  TiffBuilder tiff(true);
  for (const DateCase& c : dates) {
    SCOPED_TRACE(c.exif);
    const Bytes text = TiffBuilder::Ascii(c.exif);
    const Bytes block =
        tiff.Build({}, {{0x9003, 2, static_cast<std::uint32_t>(text.size()), text}});
    EXPECT_EQ(Read(block).taken, c.iso);
  }
  struct OrientationCase {
    TestEntry entry;
    std::uint16_t expected;
  };
  // 0 and 9 lie just outside the valid range of 1 to 8. Types 3 and 4 are both accepted with a
  // count of 1; a count of 2 or a text gives 0, the same as no orientation.
  const OrientationCase orientations[] = {
      {{0x0112, 3, 1, tiff.U16(8)}, 8}, {{0x0112, 4, 1, tiff.U32(3)}, 3},
      {{0x0112, 3, 1, tiff.U16(0)}, 0}, {{0x0112, 3, 1, tiff.U16(9)}, 0},
      {{0x0112, 3, 2, tiff.U16(1)}, 0}, {{0x0112, 2, 2, {'6', 0}}, 0},
  };
  for (const OrientationCase& c : orientations) {
    EXPECT_EQ(Read(tiff.Build({c.entry})).orientation, c.expected)
        << "type " << c.entry.type << " count " << c.entry.count;
  }
}

TEST(ExifReader, NeverReadsOutsideTheBlockWhateverItsOffsetsSay) {
  TiffBuilder tiff(false);
  const Bytes make = TiffBuilder::Ascii("Velcam");
  struct Case {
    const char* why;
    Bytes block;
    std::string make = "";
  };
  const Bytes honest = tiff.Build({{0x010F, 2, 7, make}});
  Bytes ifd0_outside = honest;
  ifd0_outside[4] = 0x7F;  // IFD0 offset 0x7F000008
  Bytes many_entries = honest;
  // Bytes 8 and 9 are IFD0's entry count. The first entry stays intact, so its make is still
  // expected.
  many_entries[8] = 0xFF;  // 65535 entries in a block of a few dozen bytes
  many_entries[9] = 0xFF;
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which looks like a place inside the block. The pointer
  // 24 falls in a block of 26 bytes and leaves room for an entry count only. The pointer 8 leads
  // back to the IFD that holds it, so a reader that kept following it would never return.
  const Case cases[] = {
      {"value past the end", tiff.Build({{0x010F, 2, 7, {}, 4000}})},
      {"count past the end", tiff.Build({{0x010F, 2, 0xFFFFFFFF, {}, 8}})},
      {"offset + count wraps", tiff.Build({{0x010F, 2, 0x20, {}, 0xFFFFFFF0}})},
      {"Exif IFD past the end", tiff.Build({{0x8769, 4, 1, tiff.U32(0xFFFFFFFF)}})},
      {"Exif IFD inside an entry's end", tiff.Build({{0x8769, 4, 1, tiff.U32(24)}})},
      {"Exif IFD is IFD0", tiff.Build({{0x8769, 4, 1, tiff.U32(8)}})},
      {"IFD0 outside", ifd0_outside},
      {"more entries than the block holds: read as far as it goes", many_entries, "Velcam"},
      {"header only", Bytes(honest.begin(), honest.begin() + 8)},
      {"cut in the header", Bytes(honest.begin(), honest.begin() + 7)},
      {"no byte order", Bytes{'X', 'X', 0, 42, 0, 0, 0, 8}},
      {"not 42", Bytes{'M', 'M', 0, 43, 0, 0, 0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // An exact heap block, so a sanitizer build sees a read one past it.
    std::vector<std::uint8_t> exact(c.block);
    exact.shrink_to_fit();
    const ExifFacts facts = ReadExif(exact.data(), exact.size());
    EXPECT_EQ(facts.make, c.make);
    EXPECT_EQ(facts.taken, "");
  }
  // Cut anywhere, an honest block gives its make or nothing.
  for (std::size_t size = 0; size <= honest.size(); ++size) {
    // The honest block has 33 bytes: 8 of header, 18 of IFD0 and 7 of text. The loop runs from an
    // empty block up to the full one.
    const Bytes cut(honest.begin(), honest.begin() + static_cast<std::ptrdiff_t>(size));
    const std::string read = Read(cut).make;
    EXPECT_TRUE(read.empty() || read == "Velcam") << size << ": " << read;
  }
}

TEST(ExifReader, KeepsTextsPrintableAndShort) {
  TiffBuilder tiff(true);
  // Each byte outside printable ASCII becomes one question mark, so C3 A9 gives two, and with the
  // newline there are three in a row.
  const Bytes odd = {'V', 0x01, 'e', 0xC3, 0xA9, '\n', 'l', 0};
  const Bytes long_model = TiffBuilder::Ascii(std::string(500, 'M'));
  const ExifFacts facts =
      Read(tiff.Build({{0x010F, 2, static_cast<std::uint32_t>(odd.size()), odd},
                       {0x0110, 2, static_cast<std::uint32_t>(long_model.size()), long_model}}));
  EXPECT_EQ(facts.make, "V?e???l");
  EXPECT_EQ(facts.model, std::string(128, 'M'));
}

TEST(PictureFacts, FrameSizeAndCodingOfRealEncoderOutput) {
  struct Case {
    const char* fixture;
    std::uint16_t width, height;
    FrameCoding coding;
  };
  const Case cases[] = {
      {"baseline.jpg", 640, 480, FrameCoding::kBaseline},
      {"progressive.jpg", 640, 480, FrameCoding::kProgressive},
      {"arithmetic.jpg", 640, 480, FrameCoding::kArithmetic},
      {"extended.jpg", 640, 480, FrameCoding::kUnknown},  // SOF1 has no name in the report
      {"thumb.jpg", 160, 120, FrameCoding::kBaseline},
      {"large.jpg", 2048, 1536, FrameCoding::kBaseline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Bytes stream = LoadFixture(c.fixture);
    const PictureFacts facts =
        ReadPictureFacts(stream.data(), static_cast<std::uint32_t>(stream.size()));
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_EQ(facts.coding, c.coding);
    EXPECT_EQ(facts.exif.make, "");
  }
}

TEST(PictureFacts, OnlyTheSegmentsAheadOfTheFirstScanCount) {
  // The length 0x1E is 30: two length bytes, six for "Exif" and its two NULs, and 22 of TIFF. The
  // block stops right after its single entry, without a next IFD offset, and its orientation 5
  // must still be read.
  const Bytes exif_app1 = {0xFF, 0xE1, 0x00, 0x1E, 'E', 'x', 'i', 'f', 0, 0,  // then TIFF
                           'I',  'I',  42,   0,    8,   0,   0,   0,   1, 0, 0x12,
                           0x01, 3,    0,    1,    0,   0,   0,   5,   0, 0, 0};
  struct Case {
    const char* why;
    Bytes stream;
    std::uint16_t width;
    std::uint16_t orientation;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Bytes soi = {0xFF, 0xD8};
  const Bytes eoi = {0xFF, 0xD9};
  // Height comes before width here: 01 E0 is 480 and 02 80 is 640.
  const Bytes sof0 = {0xFF, 0xC0, 0x00, 0x0B, 8, 0x01, 0xE0, 0x02, 0x80, 1, 1, 0x11, 0};
  const Bytes xmp = {0xFF, 0xE1, 0x00, 0x06, 'h', 't', 't', 'p'};
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34};
  // The header cut to 8 bytes ends after the first of the two width bytes, so no width may be
  // reported. The length FF FF reaches past the end of the stream, and the frame header behind it
  // lies inside that claimed segment, so it must not be picked up.
  const Case cases[] = {
      {"no segments", join({soi, eoi}), 0, 0},
      {"frame and Exif", join({soi, exif_app1, sof0, sos, eoi}), 640, 5},
      {"Exif after another APP1", join({soi, xmp, exif_app1, sof0, sos, eoi}), 640, 5},
      {"frame after the first scan", join({soi, sos, sof0, eoi}), 0, 0},
      {"frame header cut short", join({soi, Bytes(sof0.begin(), sof0.begin() + 8)}), 0, 0},
      {"segment longer than the stream", join({soi, {0xFF, 0xE1, 0xFF, 0xFF}, sof0}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::uint8_t> exact(c.stream);
    exact.shrink_to_fit();
    const PictureFacts facts =
        ReadPictureFacts(exact.data(), static_cast<std::uint32_t>(exact.size()));
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.exif.orientation, c.orientation);
  }
}

}  // namespace
