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
  // The bytes in `taken` belong to a picture recovered already.
  MemoryDrive(std::vector<std::uint8_t> bytes, Fragment taken)
      : bytes_(std::move(bytes)), taken_(taken) {}
  ByteSpan Bytes(std::uint64_t offset, std::size_t want) override {
    if (offset >= bytes_.size()) return ByteSpan{bytes_.data(), 0};
    return ByteSpan{bytes_.data() + offset,
                    std::min<std::size_t>(want, bytes_.size() - static_cast<std::size_t>(offset))};
  }
  bool Taken(std::uint64_t offset) const override { return InFragments({taken_}, offset); }

 private:
  std::vector<std::uint8_t> bytes_;
  Fragment taken_;
};

// What the second look makes of the picture at the drive's start.
CheckedPicture Repaired(const Bytes& drive_bytes, Fragment taken = Fragment{0, 0}) {
  MemoryDrive drive(drive_bytes, taken);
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

// Where the first scan of a progressive picture begins whose header says
// `which` (a refinement: its successive approximation high bit set; an AC
// band: its spectral selection start past 0), or the picture's end.
enum class ScanKind { kRefinement, kAcBand };
std::size_t FirstScan(const Bytes& picture, ScanKind which) {
  for (std::size_t i = 0; i + 5 < picture.size(); ++i) {
    if (picture[i] != 0xFF || picture[i + 1] != 0xDA) continue;
    const std::size_t count = picture[i + 4];
    const std::size_t spectral_start = i + 5 + 2 * count;
    const std::size_t approximation = spectral_start + 2;
    if (approximation >= picture.size()) break;
    if (which == ScanKind::kRefinement && (picture[approximation] >> 4) != 0) return i;
    if (which == ScanKind::kAcBand && picture[spectral_start] != 0) return i;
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
    // Breaks in refinement scans are joined too (more than half of a
    // progressive picture's bytes). Where the other picture's bytes follow
    // at once, the break is found late; it is found again in the DC values
    // of the rows, which an AC band's scan has not (the blocks' activities
    // show no seam there), and a refinement scan keeps to the cuts near its
    // break.
    const std::size_t refinement = FirstScan(picture, ScanKind::kRefinement);
    const std::size_t joinable_late = std::min(refinement, FirstScan(picture, ScanKind::kAcBand));
    // What lies between the picture's two pieces.
    struct Between {
      const char* what;
      bool zeros_first;  // else the break is found late, where the zeros after them begin
      const Bytes* bytes;
      bool taken;                  // they belong to a picture recovered already
      std::size_t joined_below;    // every split before this byte is joined
      int splits = 0, joined = 0;  // of the splits counted below
      int in_refinement = 0;       // of them, splits in refinement scans
    };
    const Bytes same_tables(other.begin() + 600, other.begin() + 600 + 8192);
    const Bytes different(unrelated.begin() + 600, unrelated.begin() + 600 + 8192);
    Bytes others_next;  // set for each split
    Between betweens[] = {
        {"zeros, another picture's bytes with the same tables", true, &same_tables, false,
         picture.size()},
        {"zeros, unrelated bytes", true, &different, false, picture.size()},
        {"the next 8 KiB of another picture with the same tables, zeros", false, &others_next,
         false, joinable_late},
        {"the same bytes of a picture recovered already, zeros", false, &others_next, true,
         refinement}};
    int joined = 0, splits = 0;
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
      // Whole sectors of it, so that the picture's rest begins on one.
      const std::size_t next_size = std::min<std::size_t>(8192, others_rest.size() / 512 * 512);
      others_next.assign(others_rest.begin(),
                         others_rest.begin() + static_cast<std::ptrdiff_t>(next_size));
      for (Between& between : betweens) {
        SCOPED_TRACE(between.what);
        const Fragment taken{between.taken ? split : 0, between.taken ? others_next.size() : 0};
        const CheckedPicture found =
            between.zeros_first
                ? Repaired(Joined({&head, &zeros, between.bytes, &rest, &zeros}))
                : Repaired(Joined({&head, between.bytes, &zeros, &rest, &zeros}), taken);
        const bool is_joined = found.status == PictureStatus::kJoined;
        if (is_joined) {
          EXPECT_EQ(found.bytes, picture) << "joined, but not the picture";
          ++joined;
        } else {
          EXPECT_EQ(found.status, PictureStatus::kPartial);
        }
        if (split < between.joined_below) {
          ++between.splits;
          between.joined += is_joined ? 1 : 0;
          between.in_refinement += split >= refinement ? 1 : 0;
        }
        ++splits;
      }
    }
    // Every counted split is joined, also where another picture's bytes
    // with the same tables decode on past the break: all of them after
    // zeros; where the break is found late, those in the frame's first scan,
    // and those before any refinement scan where the bytes after the break
    // are another picture's recovered already.
    std::cout << c.picture << ": " << joined << " of " << splits << " joined";
    for (const Between& between : betweens) {
      EXPECT_EQ(between.joined, between.splits) << between.what;
      std::cout << "; after " << between.what << ": " << between.joined << " of the "
                << between.splits << " (" << between.in_refinement << " in refinement scans)";
    }
    std::cout << "\n";
    // The splits reach into the refinement scans, for more than half of them.
    if (refinement < picture.size()) {
      EXPECT_GT(betweens[1].in_refinement, betweens[1].splits / 2);
    }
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
    for (std::size_t i = FirstScan(picture, ScanKind::kRefinement); i + 1 < picture.size(); ++i) {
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
