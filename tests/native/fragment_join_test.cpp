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
    // Breaks in refinement scans are not joined: those come back partial.
    const std::size_t joinable = FirstScan(picture, ScanKind::kRefinement);
    // Where the other picture's bytes follow at once, the break is found
    // late; it is found again in the DC values of the rows, which an AC
    // band's scan has not (the blocks' activities show no seam there).
    const std::size_t joinable_late = std::min(joinable, FirstScan(picture, ScanKind::kAcBand));
    // What lies between the picture's two pieces.
    struct Between {
      const char* what;
      bool zeros_first;  // else the break is found late, where the zeros after them begin
      const Bytes* bytes;
      bool taken;                  // they belong to a picture recovered already
      int splits = 0, joined = 0;  // of the splits counted below
    };
    const Bytes same_tables(other.begin() + 600, other.begin() + 600 + 8192);
    const Bytes different(unrelated.begin() + 600, unrelated.begin() + 600 + 8192);
    Bytes others_next;  // set for each split
    Between betweens[] = {
        {"zeros, another picture's bytes with the same tables", true, &same_tables, false},
        {"zeros, unrelated bytes", true, &different, false},
        {"the next 8 KiB of another picture with the same tables, zeros", false, &others_next,
         false},
        {"the same bytes of a picture recovered already, zeros", false, &others_next, true}};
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
        const bool late_in_ac_band = !between.zeros_first && !between.taken;
        if (split < (late_in_ac_band ? joinable_late : joinable)) {
          ++between.splits;
          between.joined += is_joined ? 1 : 0;
        }
        ++splits;
      }
    }
    // Every split before any refinement scan is joined (breaks in refinement
    // scans are not), also where another picture's bytes with the same
    // tables decode on past the break; where the break is found late, those
    // in the frame's first scan, and all where the bytes after the break
    // are another picture's recovered already.
    std::cout << c.picture << ": " << joined << " of " << splits << " joined";
    for (const Between& between : betweens) {
      EXPECT_EQ(between.joined, between.splits) << between.what;
      std::cout << "; after " << between.what << ": " << between.joined << " of the "
                << between.splits
                << (between.zeros_first || between.taken ? " before any refinement scan"
                                                         : " in the first scan");
    }
    std::cout << "\n";
  }
}

}  // namespace
