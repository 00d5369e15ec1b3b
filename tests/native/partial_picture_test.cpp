// The intact part of the encoder's pictures cut short: a picture of its own
// that the check and djpeg decode whole, the original's rows above the break.
#include "carving/partial_picture.h"

#include <gtest/gtest.h>

#include "carving/picture_facts.h"
#include "tests/support/test_support.h"

namespace {

struct Case {
  const char* picture;
  double cut_at;  // share of the picture's bytes kept, the rest zeros
};

const Case kCases[] = {
    {"baseline.jpg", 0.5},      {"restart.jpg", 0.6},      {"grey.jpg", 0.4},
    {"sampling-444.jpg", 0.7},  {"sampling-422.jpg", 0.3}, {"large.jpg", 0.5},
    {"progressive.jpg", 0.6},   {"progressive-restart.jpg", 0.8},
};

TEST(PartialPicture, TheIntactPartOfAPictureCutShortDecodesWhole) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.picture);
    const Bytes original = LoadFixture(c.picture);
    const std::size_t cut = static_cast<std::size_t>(static_cast<double>(original.size()) * c.cut_at);
    Bytes damaged(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
    damaged.resize(original.size() + 65536, 0);

    JpegDecodeCheck check;
    const DecodeResult result = check.Run({StreamPiece{damaged.data(), damaged.size()}});
    ASSERT_EQ(result.verdict, DecodeVerdict::kDamaged);
    std::vector<std::uint8_t> part;
    double share = 0;
    ASSERT_TRUE(IntactPart(check, damaged, result.end, &part, &share));
    EXPECT_GT(share, 0);
    EXPECT_LT(share, 1);

    JpegDecodeCheck of_part;
    const DecodeResult whole = of_part.Run({StreamPiece{part.data(), part.size()}});
    EXPECT_EQ(whole.verdict, DecodeVerdict::kComplete) << whole.reason;
    EXPECT_EQ(whole.end, part.size());
    ScratchFolder scratch;
    WriteWholeFile(scratch.path() / "part.jpg", part);
    if (DjpegJudges()) {
      EXPECT_TRUE(DjpegClean(scratch.path() / "part.jpg"));
    }

    // Nothing past the cut is in it: the part is the original's bytes up to
    // a point before the cut, but for the frame's height and the last byte.
    const PictureFacts facts = ReadPictureFacts(part.data(), static_cast<std::uint32_t>(part.size()));
    const PictureFacts full = ReadPictureFacts(original.data(), static_cast<std::uint32_t>(original.size()));
    EXPECT_EQ(facts.width, full.width);
    EXPECT_LE(part.size(), cut + 4);
    if (check.frame().progressive) {
      EXPECT_EQ(facts.height, full.height) << "fewer scans, every row";
    } else {
      EXPECT_LT(facts.height, full.height);
      EXPECT_EQ(facts.height % (8u * check.frame().max_v), 0u);
    }
  }
}

}  // namespace
