// The decoding check on the real encoder's pictures, whole, in pieces,
// truncated and overwritten, with libjpeg-turbo's djpeg as the judge of what
// decodes cleanly.
#include "carving/jpeg_decode_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

const char* const kPictures[] = {
    "baseline.jpg",     "progressive.jpg",  "restart.jpg",
    "optimized.jpg",    "thumb.jpg",        "large.jpg",
    "extended.jpg",     "sampling-444.jpg", "sampling-422.jpg",
    "grey.jpg",         "progressive-restart.jpg", "grey-progressive.jpg",
};

DecodeResult Check(const Bytes& bytes, JpegDecodeCheck* check = nullptr) {
  JpegDecodeCheck own;
  if (check == nullptr) check = &own;
  return check->Run({StreamPiece{bytes.data(), bytes.size()}});
}

// True when djpeg decodes the bytes without an error or a warning.
bool DjpegCleanBytes(const Bytes& bytes) {
  ScratchFolder scratch;
  const fs::path file = scratch.path() / "in.jpg";
  WriteWholeFile(file, bytes);
  return DjpegClean(file);
}

Bytes Cut(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

// The picture with `size` bytes at `at` replaced by `fill`'s.
Bytes Overwritten(Bytes bytes, std::size_t at, std::size_t size, const Bytes& fill) {
  for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i) {
    bytes[at + i] = fill.empty() ? 0 : fill[(i + fill.size() / 2) % fill.size()];
  }
  return bytes;
}

TEST(JpegDecodeCheck, EveryPictureOfTheEncoderIsCompleteToItsLastByte) {
  for (const char* name : kPictures) {
    SCOPED_TRACE(name);
    const Bytes bytes = LoadFixture(name);
    const DecodeResult result = Check(bytes);
    EXPECT_EQ(result.verdict, DecodeVerdict::kComplete) << result.reason;
    EXPECT_EQ(result.end, bytes.size());
    EXPECT_EQ(result.mcus_decoded, result.mcus_total);
    EXPECT_GT(result.mcus_total, 0u);
  }
}

TEST(JpegDecodeCheck, ArithmeticCodingIsNotJudged) {
  EXPECT_EQ(Check(LoadFixture("arithmetic.jpg")).verdict, DecodeVerdict::kUnsupported);
}

TEST(JpegDecodeCheck, PiecesAnywhereDecodeAsTheWhole) {
  for (const char* name : {"baseline.jpg", "progressive-restart.jpg", "restart.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = LoadFixture(name);
    // Cuts at odd places, one inside the headers, one between an FF and its
    // stuffed zero where there is one.
    std::size_t stuffed = bytes.size() / 2;
    for (std::size_t i = 700; i + 1 < bytes.size(); ++i) {
      if (bytes[i] == 0xFF && bytes[i + 1] == 0x00) {
        stuffed = i + 1;
        break;
      }
    }
    const std::size_t cuts[] = {7, stuffed, bytes.size() - 3};
    std::vector<StreamPiece> pieces;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      pieces.push_back(StreamPiece{bytes.data() + from, cut - from});
      from = cut;
    }
    pieces.push_back(StreamPiece{bytes.data() + from, bytes.size() - from});
    JpegDecodeCheck check;
    const DecodeResult result = check.Run(pieces);
    EXPECT_EQ(result.verdict, DecodeVerdict::kComplete) << result.reason;
    EXPECT_EQ(result.end, bytes.size());
  }
}

// Every damage is found, never before the first byte it touched, and no
// variant the check calls complete makes djpeg complain.
TEST(JpegDecodeCheck, DamageIsFoundNoEarlierThanItLies) {
  const Bytes foreign = LoadFixture("large.jpg");
  for (const char* name : kPictures) {
    SCOPED_TRACE(name);
    const Bytes bytes = LoadFixture(name);
    const std::size_t cluster = bytes.size() / 2 / 4096 * 4096;
    struct Variant {
      const char* what;
      Bytes bytes;
      std::size_t first_touched;
    };
    const Variant variants[] = {
        {"cut at a third", Cut(bytes, bytes.size() / 3), bytes.size() / 3},
        {"cut before the end of image", Cut(bytes, bytes.size() - 2), bytes.size() - 2},
        {"a cluster of zeros", Overwritten(bytes, cluster, 4096, Bytes()), cluster},
        {"a cluster of another picture", Overwritten(bytes, cluster, 4096, foreign), cluster},
    };
    for (const Variant& variant : variants) {
      SCOPED_TRACE(variant.what);
      const DecodeResult result = Check(variant.bytes);
      if (variant.bytes.size() < bytes.size()) {
        EXPECT_EQ(result.verdict, DecodeVerdict::kDamaged);
        EXPECT_EQ(result.end, variant.bytes.size()) << "a cut stream breaks at its end";
      }
      if (result.verdict == DecodeVerdict::kDamaged) {
        EXPECT_GE(result.end, variant.first_touched) << result.reason;
        EXPECT_LE(result.mcus_decoded, result.mcus_total);
      } else {
        if (DjpegJudges()) {
          EXPECT_TRUE(DjpegCleanBytes(variant.bytes)) << "called complete, but djpeg complains";
        }
      }
    }
  }
}

TEST(JpegDecodeCheck, ZerosOverAPictureAreDamage) {
  for (const char* name : {"baseline.jpg", "large.jpg", "restart.jpg", "sampling-444.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = LoadFixture(name);
    const std::size_t at = bytes.size() / 3 / 512 * 512;
    EXPECT_EQ(Check(Overwritten(bytes, at, 16384, Bytes())).verdict, DecodeVerdict::kDamaged);
  }
}

// A picture in two fragments with foreign bytes between: the check breaks
// in the gap, and going on from a mark before the first fragment's end over
// the second fragment decodes to the end of image.
// The last of the check's recent marks before byte `split`.
bool LastMarkBefore(const JpegDecodeCheck& check, std::size_t split, McuMark* before) {
  bool found = false;
  for (const McuMark& mark : check.RecentMarks()) {
    if (mark.byte < split) {
      *before = mark;
      found = true;
    }
  }
  return found;
}

TEST(JpegDecodeCheck, ResumingOverTheSecondFragmentCompletesThePicture) {
  const Bytes filler = LoadFixture("progressive.jpg");
  for (const char* name : {"baseline.jpg", "restart.jpg", "large.jpg", "sampling-422.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = LoadFixture(name);
    const std::size_t split = bytes.size() / 2 / 4096 * 4096;
    Bytes drive = Cut(bytes, split);
    drive.insert(drive.end(), filler.begin() + 1000, filler.begin() + 1000 + 8192);
    drive.insert(drive.end(), bytes.begin() + static_cast<std::ptrdiff_t>(split), bytes.end());

    JpegDecodeCheck check;
    const DecodeResult broken = Check(drive, &check);
    ASSERT_EQ(broken.verdict, DecodeVerdict::kDamaged);
    ASSERT_GE(broken.end, split);
    McuMark before_split;
    ASSERT_TRUE(LastMarkBefore(check, split, &before_split))
        << "the recent marks reach back past the split";
    const std::vector<StreamPiece> pieces = {
        {drive.data() + before_split.byte, split - before_split.byte},
        {bytes.data() + split, bytes.size() - split}};
    JpegDecodeCheck trial = check;
    const DecodeResult joined = trial.Resume(before_split, pieces);
    EXPECT_EQ(joined.verdict, DecodeVerdict::kComplete) << joined.reason;
    EXPECT_EQ(joined.end, split - before_split.byte + bytes.size() - split);
    EXPECT_EQ(joined.mcus_decoded, joined.mcus_total);
  }
}

bool SameMarks(const std::vector<McuMark>& a, const std::vector<McuMark>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const McuMark& x, const McuMark& y) {
    return x.byte == y.byte && x.used_bits == y.used_bits && x.mcu == y.mcu &&
           x.eob_run == y.eob_run && x.dc == y.dc;
  });
}

// The marks of a broken picture lie where decoding stood: they are the same
// whether the bytes come whole or in 4 KiB pieces, and going on from one of
// them over the same bytes ends where the run did.
TEST(JpegDecodeCheck, MarksLieWhereDecodingStoodWholeOrInPieces) {
  for (const char* name : {"baseline.jpg", "restart.jpg", "large.jpg", "sampling-444.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes picture = LoadFixture(name);
    const Bytes bytes = Cut(picture, picture.size() * 2 / 3);
    JpegDecodeCheck whole;
    const DecodeResult broken = Check(bytes, &whole);
    ASSERT_EQ(broken.verdict, DecodeVerdict::kDamaged);

    std::vector<StreamPiece> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      pieces.push_back(StreamPiece{bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at)});
    }
    JpegDecodeCheck in_pieces;
    EXPECT_EQ(in_pieces.Run(pieces).end, broken.end);
    EXPECT_TRUE(SameMarks(in_pieces.row_marks(), whole.row_marks()));
    EXPECT_TRUE(SameMarks(in_pieces.RecentMarks(), whole.RecentMarks()));

    std::vector<McuMark> starts = {whole.RecentMarks().front(), whole.RecentMarks().back()};
    for (std::size_t row = 1; row < whole.row_marks().size(); row += 16) {
      starts.push_back(whole.row_marks()[row]);
    }
    for (const McuMark& mark : starts) {
      SCOPED_TRACE("from MCU " + std::to_string(mark.mcu));
      JpegDecodeCheck again = whole;
      const DecodeResult resumed =
          again.Resume(mark, {StreamPiece{bytes.data() + mark.byte, bytes.size() - mark.byte}});
      EXPECT_EQ(resumed.end + mark.byte, broken.end) << resumed.reason;
      EXPECT_EQ(resumed.mcus_decoded, broken.mcus_decoded);
    }
  }
}

// The same verdict, end, MCUs, marks and DC values from the bytes in one
// piece and byte by byte.
void ExpectAlikeByteByByte(const Bytes& bytes) {
  JpegDecodeCheck whole;
  const DecodeResult in_one = Check(bytes, &whole);
  std::vector<StreamPiece> bytewise;
  for (std::size_t at = 0; at < bytes.size(); ++at) bytewise.push_back(StreamPiece{bytes.data() + at, 1});
  JpegDecodeCheck careful;
  const DecodeResult byte_by_byte = careful.Run(bytewise);
  ASSERT_EQ(in_one.verdict, byte_by_byte.verdict);
  ASSERT_EQ(in_one.end, byte_by_byte.end) << in_one.reason;
  ASSERT_EQ(in_one.mcus_decoded, byte_by_byte.mcus_decoded);
  ASSERT_TRUE(SameMarks(whole.row_marks(), careful.row_marks()));
  ASSERT_TRUE(SameMarks(whole.RecentMarks(), careful.RecentMarks()));
  ASSERT_EQ(whole.dc_values(), careful.dc_values());
}

// `trials` cuts of `picture`, each somewhere from byte 700 up to `cut_within`
// bytes with its last few bytes foreign, checked with ExpectAlikeByteByByte.
void ExpectCutsBreakAlike(const Bytes& picture, std::size_t cut_within, int trials,
                          std::mt19937_64& random) {
  for (int trial = 0; trial < trials; ++trial) {
    Bytes bytes = Cut(picture, 700 + random() % (cut_within - 700));
    for (std::size_t i = 0, foreign = 1 + random() % 12; i < foreign; ++i) {
      bytes[bytes.size() - 1 - i] = static_cast<std::uint8_t>(random());
    }
    SCOPED_TRACE("cut at " + std::to_string(bytes.size()));
    ASSERT_NO_FATAL_FAILURE(ExpectAlikeByteByByte(bytes));
  }
}

// A picture cut anywhere, its last bytes foreign, breaks at the same byte and
// leaves the same marks whether it comes in one piece or byte by byte. In one
// piece most blocks are read ahead in words of plain bytes; byte by byte,
// every block is read the careful way. Where a break lies in a stream's last
// bytes depends on how far the bit reader had read, so the first must follow
// the second's reads exactly; breaks there are what this draws most.
TEST(JpegDecodeCheck, BrokenStreamsBreakAlikeInOnePieceAndByteByByte) {
  std::mt19937_64 random(23);
  for (const char* name : {"thumb.jpg", "baseline.jpg", "restart.jpg", "sampling-444.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes picture = LoadFixture(name);
    ASSERT_NO_FATAL_FAILURE(ExpectCutsBreakAlike(picture, picture.size(), 60, random));
  }
}

// A photo of high quality: many of its AC codes have coefficient bits that go
// on past the lookup that finds the code, which the quick way takes in the
// same run; cut anywhere in its first MCU rows, it must still break where
// the careful way, byte by byte, breaks, with the same marks.
TEST(JpegDecodeCheck, HighQualityPhotoCutAnywhereBreaksAlikeInOnePieceAndByteByByte) {
  std::mt19937_64 random(31);
  ExpectCutsBreakAlike(LoadFixture("large.jpg"), 700 + 200000, 24, random);
}

// Damage inside the MCUs of a picture in one piece, where the quick way goes
// on from block to block: it hands over to the careful way inside an MCU
// (before a stuffed FF, at a block's DC code), or fails there itself (an
// invalid code, dense blocks of zeros), and every block's DC is recorded
// either way. Byte by byte every block is read the careful way.
TEST(JpegDecodeCheck, DamageInsideMcusBreaksAlikeInOnePieceAndByteByByte) {
  std::mt19937_64 random(29);
  for (const char* name : {"baseline.jpg", "sampling-422.jpg", "sampling-444.jpg", "optimized.jpg",
                           "grey.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes picture = LoadFixture(name);
    for (int trial = 0; trial < 16; ++trial) {
      Bytes bytes = picture;
      const std::size_t at = 1024 + random() % (bytes.size() - 2048);
      const char* what = "";
      switch (trial % 4) {
        case 0:
          what = "a cluster of zeros";  // dense blocks, in the luminance's usual table
          bytes = Overwritten(bytes, at, 4096, Bytes());
          break;
        case 1:
          what = "a sector of random bytes";
          for (std::size_t i = at; i < at + 512; ++i) bytes[i] = static_cast<std::uint8_t>(random());
          break;
        case 2:
          what = "stuffed FFs put in";
          for (std::size_t i = 0; i < 24; ++i) {
            const auto where = bytes.begin() + static_cast<std::ptrdiff_t>(at + random() % 4096);
            bytes.insert(where, {0xFF, 0x00});
          }
          break;
        default:
          what = "stuffed FFs one after another";
          for (std::size_t i = at; i + 1 < at + 64; i += 2) {
            bytes[i] = 0xFF;
            bytes[i + 1] = 0x00;
          }
          break;
      }
      SCOPED_TRACE(std::string(what) + " at " + std::to_string(at));
      ASSERT_NO_FATAL_FAILURE(ExpectAlikeByteByByte(bytes));
    }
  }
}

// A progressive picture broken inside its DC scan goes on over its second
// fragment through every later scan, and does so again from another copy of
// the same check, as the search's growing probes resume it: the copies must
// not see each other's AC coefficients.
TEST(JpegDecodeCheck, ProgressivePictureResumedInItsDcScanCompletesFromEveryCopy) {
  const Bytes filler = LoadFixture("baseline.jpg");
  for (const char* name : {"progressive.jpg", "progressive-restart.jpg", "grey-progressive.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes bytes = LoadFixture(name);
    // The split lies halfway between the first two scan headers.
    std::vector<std::size_t> scans;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scans.push_back(i);
    }
    ASSERT_GE(scans.size(), 2u);
    const std::size_t split = (scans[0] + scans[1]) / 2;
    Bytes drive = Cut(bytes, split);
    drive.insert(drive.end(), filler.begin() + 1000, filler.begin() + 1000 + 8192);
    JpegDecodeCheck check;
    ASSERT_EQ(Check(drive, &check).verdict, DecodeVerdict::kDamaged);
    ASSERT_EQ(check.scans_complete(), 0) << "broken in the DC scan";
    McuMark before_split;
    ASSERT_TRUE(LastMarkBefore(check, split, &before_split)) << "the DC scan keeps marks";
    const std::vector<StreamPiece> pieces = {
        {drive.data() + before_split.byte, split - before_split.byte},
        {bytes.data() + split, bytes.size() - split}};
    for (int copy = 0; copy < 2; ++copy) {
      SCOPED_TRACE(copy);
      JpegDecodeCheck trial = check;
      const DecodeResult joined = trial.Resume(before_split, pieces);
      EXPECT_EQ(joined.verdict, DecodeVerdict::kComplete) << joined.reason;
      EXPECT_EQ(joined.end, bytes.size() - before_split.byte);
    }
  }
}

}  // namespace

// A progressive picture broken halfway into each of its refinement scans
// (of the DC and of AC bands) goes on over its second fragment to the end of
// image from its oldest, a middle and its newest mark before the split,
// from two copies each, and from a copy that kept its marks: an AC
// refinement scan reads the coefficients earlier scans made nonzero, so each
// must see the history as it stood at its mark, not as the first run left it.
TEST(JpegDecodeCheck, ProgressivePictureResumedInARefinementScanCompletesFromEveryMark) {
  const Bytes filler = LoadFixture("baseline.jpg");
  for (const char* name : {"progressive.jpg", "progressive-restart.jpg", "grey-progressive.jpg"}) {
    const Bytes bytes = LoadFixture(name);
    std::vector<std::size_t> scans;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) scans.push_back(i);
    }
    int refinement_scans = 0;
    for (std::size_t n = 0; n < scans.size(); ++n) {
      const std::size_t header = scans[n];
      const std::size_t approximation = header + 5 + 2 * bytes[header + 4] + 2;
      if (bytes[approximation] >> 4 == 0) continue;
      ++refinement_scans;
      const bool dc = bytes[approximation - 2] == 0;
      SCOPED_TRACE(std::string(name) + (dc ? " DC" : " AC") + " refinement scan " + std::to_string(n));
      const std::size_t end = n + 1 < scans.size() ? scans[n + 1] : bytes.size();
      const std::size_t split = (header + end) / 2;
      Bytes drive = Cut(bytes, split);
      drive.insert(drive.end(), filler.begin() + 1000, filler.begin() + 1000 + 8192);
      JpegDecodeCheck check;
      check.RecordInEveryScan();
      ASSERT_EQ(Check(drive, &check).verdict, DecodeVerdict::kDamaged);
      ASSERT_EQ(check.scans_complete(), static_cast<int>(n)) << "broken in the scan split";
      EXPECT_EQ(dc ? check.dc_refinement_scan() : check.ac_refinement_scan(), true);
      std::vector<McuMark> before;
      for (const McuMark& mark : check.RecentMarks()) {
        if (mark.byte < split) before.push_back(mark);
      }
      ASSERT_GE(before.size(), 3u) << "the refinement scan keeps marks";
      JpegDecodeCheck base = check;
      base.StopRecordingMarks();
      EXPECT_TRUE(base.RecentMarks().empty()) << "a check that stopped recording keeps no marks";
      for (const McuMark& mark : {before.front(), before[before.size() / 2], before.back()}) {
        SCOPED_TRACE("from MCU " + std::to_string(mark.mcu));
        const std::vector<StreamPiece> pieces = {{drive.data() + mark.byte, split - mark.byte},
                                                 {bytes.data() + split, bytes.size() - split}};
        for (const JpegDecodeCheck* from : {&base, &base, &check}) {
          JpegDecodeCheck trial = *from;
          const DecodeResult joined = trial.Resume(mark, pieces);
          EXPECT_EQ(joined.verdict, DecodeVerdict::kComplete) << joined.reason;
          EXPECT_EQ(joined.end, bytes.size() - mark.byte);
          EXPECT_EQ(joined.mcus_decoded, joined.mcus_total);
        }
      }
    }
    EXPECT_GE(refinement_scans, 2) << name;
  }
}

// A check that keeps no marks (the first look, the trials of continuations)
// skips a store at every MCU, and a quicker way through the MCUs may skip
// more; broken anywhere, it must stop where a check that keeps marks stops,
// with the same MCUs decoded and the same DC values, also resumed from a mark.
TEST(JpegDecodeCheck, WithoutMarksBreaksWhereWithMarks) {
  std::mt19937_64 random(37);
  for (const char* name : {"large.jpg", "restart.jpg", "baseline.jpg", "grey.jpg", "sampling-422.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes picture = LoadFixture(name);
    for (int trial = 0; trial < 12; ++trial) {
      const std::size_t at = 1024 + random() % (picture.size() - 2048);
      Bytes bytes = trial % 3 == 0   ? Cut(picture, at)
                    : trial % 3 == 1 ? Overwritten(picture, at, 512, Bytes())
                                     : picture;
      if (trial % 3 == 2) bytes[at] ^= static_cast<std::uint8_t>(1u << random() % 8);
      SCOPED_TRACE("damage at " + std::to_string(at));
      JpegDecodeCheck marked;
      const DecodeResult with = Check(bytes, &marked);
      JpegDecodeCheck plain;
      plain.StopRecordingMarks();
      const DecodeResult without = Check(bytes, &plain);
      ASSERT_EQ(with.verdict, without.verdict);
      ASSERT_EQ(with.end, without.end) << with.reason;
      ASSERT_EQ(with.mcus_decoded, without.mcus_decoded);
      ASSERT_STREQ(with.reason, without.reason);
      ASSERT_EQ(marked.dc_values(), plain.dc_values());
      const std::vector<McuMark> marks = marked.RecentMarks();
      if (with.verdict != DecodeVerdict::kDamaged || marks.empty()) continue;
      // Resumed from an older mark over the same bytes, without marks too.
      const McuMark& mark = marks[marks.size() / 2];
      const std::vector<StreamPiece> rest = {{bytes.data() + mark.byte, bytes.size() - mark.byte}};
      JpegDecodeCheck again_marked = marked;
      JpegDecodeCheck again_plain = marked;
      again_plain.StopRecordingMarks();
      const DecodeResult resumed_with = again_marked.Resume(mark, rest);
      const DecodeResult resumed_without = again_plain.Resume(mark, rest);
      ASSERT_EQ(resumed_with.end, resumed_without.end);
      ASSERT_EQ(resumed_with.mcus_decoded, resumed_without.mcus_decoded);
      ASSERT_EQ(resumed_with.end + mark.byte, with.end);
    }
  }
}
