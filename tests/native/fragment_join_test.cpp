// The second look at a broken picture on a drive held in memory: a picture
// split in two comes back joined byte for byte, and the same bytes of
// another picture with the same tables and scans (another photo of the same
// camera) are never taken for its continuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "carving/picture_check.h"
#include "tests/support/test_support.h"

namespace {

class MemoryDrive : public DriveBytes {
 public:
  explicit MemoryDrive(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ByteSpan Bytes(std::uint64_t offset, std::size_t want) override {
    if (offset >= bytes_.size()) return ByteSpan{bytes_.data(), 0};
    return ByteSpan{bytes_.data() + offset,
                    std::min<std::size_t>(want, bytes_.size() - static_cast<std::size_t>(offset))};
  }
  bool Taken(std::uint64_t) const override { return false; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// What the second look makes of the picture at the drive's start.
CheckedPicture Repaired(const Bytes& drive_bytes) {
  MemoryDrive drive(drive_bytes);
  PictureChecks checks;
  CheckedPicture first;
  const ByteSpan window = drive.Bytes(0, ImageReader::kWindowSize);
  const DecodeResult look = PictureChecks::FirstLook(window.data, window.size, 0);
  if (checks.Complete(0, 0, look, &first)) return first;
  if (checks.waiting().empty()) return CheckedPicture{};
  return checks.Repair(checks.waiting().front(), drive);
}

Bytes Joined(std::initializer_list<const Bytes*> parts) {
  Bytes all;
  for (const Bytes* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

// Where the first refinement scan of a progressive picture begins (its
// header's successive approximation high bit set), or the picture's end.
std::size_t FirstRefinementScan(const Bytes& picture) {
  for (std::size_t i = 0; i + 5 < picture.size(); ++i) {
    if (picture[i] != 0xFF || picture[i + 1] != 0xDA) continue;
    const std::size_t count = picture[i + 4];
    const std::size_t approximation = i + 5 + 2 * count + 2;
    if (approximation < picture.size() && (picture[approximation] >> 4) != 0) return i;
  }
  return picture.size();
}

TEST(FragmentJoin, TheContinuationIsFoundAndAnotherPicturesBytesAreNot) {
  struct Case {
    const char* picture;
    const char* other;      // the same settings, another scene
    const char* unrelated;  // other tables and scans
  };
  const Bytes zeros(4096, 0);
  for (const Case& c :
       {Case{"baseline.jpg", "baseline-other.jpg", "progressive-other.jpg"},
        Case{"progressive.jpg", "progressive-other.jpg", "baseline-other.jpg"},
        Case{"progressive-restart.jpg", "progressive-restart-other.jpg", "baseline-other.jpg"}}) {
    SCOPED_TRACE(c.picture);
    const Bytes picture = LoadFixture(c.picture);
    const Bytes other = LoadFixture(c.other);
    const Bytes unrelated = LoadFixture(c.unrelated);
    const std::size_t refinement = FirstRefinementScan(picture);
    int joined = 0, splits = 0;
    int unrelated_splits = 0, unrelated_joined = 0;  // after unrelated bytes
    int refinement_splits = 0, refinement_joined = 0;  // of them, in refinement scans
    for (std::size_t split = 4096; split + 4096 < std::min(picture.size(), other.size());
         split += 5120) {
      SCOPED_TRACE(split);
      const Bytes head(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(split));
      const Bytes rest(picture.begin() + static_cast<std::ptrdiff_t>(split), picture.end());
      // The other picture's bytes from the same offset on: they decode in
      // step with the picture, and may run to an end of image.
      const Bytes others_rest(other.begin() + static_cast<std::ptrdiff_t>(split), other.end());
      const CheckedPicture false_one = Repaired(Joined({&head, &others_rest, &zeros}));
      EXPECT_NE(false_one.status, PictureStatus::kJoined);
      EXPECT_NE(false_one.status, PictureStatus::kComplete);
      // The picture's own rest after the other picture's bytes, or after
      // unrelated ones.
      const Bytes same_tables(other.begin() + 600, other.begin() + 600 + 8192);
      const Bytes different(unrelated.begin() + 600, unrelated.begin() + 600 + 8192);
      for (const Bytes* between : {&same_tables, &different}) {
        const CheckedPicture found = Repaired(Joined({&head, &zeros, between, &rest, &zeros}));
        const bool is_joined = found.status == PictureStatus::kJoined;
        if (is_joined) {
          EXPECT_EQ(found.bytes, picture) << "joined, but not the picture";
          ++joined;
        } else {
          EXPECT_EQ(found.status, PictureStatus::kPartial);
        }
        if (between == &different) {
          ++unrelated_splits;
          unrelated_joined += is_joined ? 1 : 0;
          if (split >= refinement) {
            ++refinement_splits;
            refinement_joined += is_joined ? 1 : 0;
          }
        }
        ++splits;
      }
    }
    // Another picture's bytes with the same tables may decode on past the
    // break for longer than the cuts reach back; unrelated ones are told at
    // once, and every such split is joined, in refinement scans too (more
    // than half of a progressive picture's bytes).
    EXPECT_EQ(unrelated_joined, unrelated_splits);
    if (refinement < picture.size()) {
      EXPECT_GT(refinement_splits, unrelated_splits / 2);
    }
    std::cout << c.picture << ": " << joined << " of " << splits << " joined, " << unrelated_joined
              << " of the " << unrelated_splits << " breaks after unrelated bytes ("
              << refinement_joined << " of " << refinement_splits << " in refinement scans)\n";
  }
}

}  // namespace

// A DC refinement scan takes one bit a block, so any bytes decode there, up
// to the scan's end: a split inside it is found from the foreign bytes that
// follow (one pattern over and over, as a file's filler, here shorter than
// what is left of the large picture's scan, so that decoding runs on past
// it), and the picture's rest is taken only where the scan ends exactly and
// every later scan decodes; another picture's rest never is.
TEST(FragmentJoin, ASplitInTheDcRefinementScanIsJoinedAfterFillerAndNeverOnAnotherPicture) {
  struct Case {
    const char* picture;
    const char* other;
  };
  const Bytes filler(1024, 'k');
  const Bytes zeros(4096, 0);
  const Bytes unrelated = LoadFixture("baseline-other.jpg");
  // Another picture's entropy-coded data, which passes for a scan's.
  const Bytes different(unrelated.begin() + 16384, unrelated.begin() + 16384 + 8192);
  for (const Case& c : {Case{"progressive.jpg", "progressive-other.jpg"},
                        Case{"progressive-restart.jpg", "progressive-restart-other.jpg"},
                        Case{"large-progressive.jpg", "large-progressive-other.jpg"}}) {
    SCOPED_TRACE(c.picture);
    const Bytes picture = LoadFixture(c.picture);
    const Bytes other = LoadFixture(c.other);
    // The DC refinement scan: the first refinement scan with a DC band.
    std::size_t begin = 0, end = 0;
    for (std::size_t i = FirstRefinementScan(picture); i + 1 < picture.size(); ++i) {
      if (picture[i] != 0xFF || picture[i + 1] != 0xDA) continue;
      if (begin != 0) {
        end = i;
        break;
      }
      if (picture[i + 5 + 2 * picture[i + 4]] == 0) begin = i;
    }
    ASSERT_LT(begin, end);
    const std::size_t split = (begin + end) / 2 / 512 * 512;
    ASSERT_GT(split, begin);
    const Bytes head(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(split));
    const Bytes rest(picture.begin() + static_cast<std::ptrdiff_t>(split), picture.end());
    const Bytes others_rest(other.begin() + static_cast<std::ptrdiff_t>(split), other.end());

    const CheckedPicture found = Repaired(Joined({&head, &filler, &different, &rest, &zeros}));
    EXPECT_EQ(found.status, PictureStatus::kJoined);
    EXPECT_EQ(found.bytes, picture);
    for (const Bytes* after : {&filler, &zeros}) {
      const CheckedPicture false_one = Repaired(Joined({&head, after, &others_rest, &zeros}));
      EXPECT_NE(false_one.status, PictureStatus::kJoined);
      EXPECT_NE(false_one.status, PictureStatus::kComplete);
    }
  }
}
