// The scan reads the image in large blocks and serves windows from memory, and
// its walks take over what earlier walks learnt of a chain of markers.
// Whatever it writes must be exactly what a plain reading of the image step by
// step writes: seek to the step, read two bytes, read the 6 MiB window at a
// candidate, walk it afresh with JpegExtent. That plain reading lives here
// only, as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "carving/carving_scan.h"
#include "carving/jpeg_extent.h"
#include "carving/marker_chains.h"
#include "carving/walks_ahead.h"
#include "tests/support/crafted_images.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::size_t kWindow = 0x600000;
constexpr std::size_t kMiB = 1 << 20;

std::vector<Bytes> PlainStepByStepScan(const fs::path& image_path) {
  std::vector<Bytes> pictures;
#ifdef _WIN32
  std::FILE* image = _wfopen(image_path.c_str(), L"rb");
#else
  std::FILE* image = std::fopen(image_path.c_str(), "rb");
#endif
  if (image == nullptr) return pictures;
  Bytes window(kWindow);
  for (long step = 0;; step += 512) {
    if (std::fseek(image, step, SEEK_SET) != 0) break;
    if (std::fread(window.data(), 1, 2, image) < 2) break;
    if (window[0] != 0xFF || window[1] != 0xD8) continue;
    const std::size_t length = 2 + std::fread(window.data() + 2, 1, kWindow - 2, image);
    const std::uint32_t extent = JpegExtent(window.data(), static_cast<std::uint32_t>(length));
    if (extent != 0) pictures.emplace_back(window.begin(), window.begin() + extent);
  }
  std::fclose(image);
  return pictures;
}

// Random and zero filler with real encoder output planted in it: aligned and
// unaligned, complete and truncated, rejected frame types, a camera picture
// with its thumbnail on a boundary, stray FF D8 pairs, pictures near the read
// blocks' edges and within 6 MiB of the image's end.
class ImageGenerator {
 public:
  explicit ImageGenerator(unsigned seed) : random_(seed) {
    for (const char* name : {"baseline.jpg", "progressive.jpg", "restart.jpg", "optimized.jpg",
                             "thumb.jpg", "large.jpg", "arithmetic.jpg", "extended.jpg"}) {
      streams_.push_back(LoadFixture(name));
    }
    streams_.push_back(CameraPicture(streams_[4], streams_[0]));
  }

  Bytes Make(std::size_t size) {
    Bytes image(size);
    for (std::size_t at = 0; at < size;) {  // runs of random bytes and of zeros
      const std::size_t run = std::min<std::size_t>(Below(2 * kMiB) + 1, size - at);
      const bool zeros = Below(3) == 0;
      for (std::size_t i = at; i < at + run; ++i) {
        image[i] = zeros ? 0 : static_cast<std::uint8_t>(random_());
      }
      at += run;
    }
    for (int i = 0; i < 32; ++i) Plant(image, Below(size / 512) * 512);
    for (int i = 0; i < 6; ++i) Plant(image, Below(size));              // mostly off a boundary
    for (std::size_t edge = 6 * kMiB; edge < size; edge += 2 * kMiB) {  // near block edges
      Plant(image, edge - 512 * Below(8));
    }
    for (int i = 0; i < 40; ++i) {  // candidates that fail the walk
      const std::size_t at = Below(size / 512) * 512;
      image[at] = 0xFF;
      image[at + 1] = 0xD8;
    }
    Plant(image, size - 3 * kMiB - 512 * Below(100));  // within a window of the end
    PlantTruncated(image, (size / 512 - 40) * 512);    // cut off by the end
    return image;
  }

 private:
  std::size_t Below(std::size_t bound) { return random_() % bound; }

  void Plant(Bytes& image, std::size_t at) {
    const Bytes& stream = streams_[Below(streams_.size())];
    const bool truncated = Below(4) == 0;
    const std::size_t length = truncated ? Below(stream.size()) + 1 : stream.size();
    for (std::size_t i = 0; i < length && at + i < image.size(); ++i) image[at + i] = stream[i];
  }

  void PlantTruncated(Bytes& image, std::size_t at) {
    const Bytes& stream = streams_[5];  // large.jpg: longer than what is left
    for (std::size_t i = 0; at + i < image.size() && i < stream.size(); ++i) {
      image[at + i] = stream[i];
    }
  }

  static Bytes CameraPicture(const Bytes& thumb, const Bytes& picture) {
    Bytes camera = {0xFF, 0xD8, 0xFF, 0xE1};
    const std::size_t segment_length = 2 + (512 - 6) + thumb.size();
    camera.push_back(static_cast<std::uint8_t>(segment_length >> 8));
    camera.push_back(static_cast<std::uint8_t>(segment_length & 0xFF));
    camera.resize(512, 0x00);
    camera.insert(camera.end(), thumb.begin(), thumb.end());
    camera.insert(camera.end(), picture.begin() + 2, picture.end());
    return camera;
  }

  std::mt19937 random_;
  std::vector<Bytes> streams_;
};

TEST(ScanDifferential, WritesExactlyWhatAPlainStepByStepReadingWrites) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    ScratchFolder scratch;
    const fs::path image_path = scratch.path() / "card.img";
    const fs::path destination = scratch.path() / "pictures";
    fs::create_directories(destination);
    ImageGenerator generator(seed);
    WriteWholeFile(image_path, generator.Make(18 * kMiB + 512 * seed + (seed % 2) * 300));

    const std::vector<Bytes> expected = PlainStepByStepScan(image_path);
    AbortFlag abort{0};
    RecordingHost host(abort);
    host.destination = destination;
    const ScanOutcome outcome = CarveImage(image_path.native(), host);

    ASSERT_EQ(outcome.end, ScanEnd::kFinished) << "seed " << seed;
    ASSERT_GE(expected.size(), 10u) << "seed " << seed << ": the generator planted too little";
    const std::vector<std::string> names = FileNamesIn(destination);
    ASSERT_EQ(names.size(), expected.size()) << "seed " << seed;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::string name = PictureFileName(static_cast<int>(i + 1));
      EXPECT_EQ(ReadWholeFile(destination / name), expected[i]) << "seed " << seed << " " << name;
    }
  }
}

// The smallest reach MarkerChains takes that holds walks of `window` bytes.
std::uint64_t SmallestReach(std::size_t window) {
  std::uint64_t reach = 4096;
  while (reach < window) reach *= 2;
  return reach;
}

// Every candidate of `image` walked both ways, in the scan's order: first,
// now and then, with part of its window (what the reader holds already),
// then with the whole window; with `held_past`, the walk that remembers
// chains is given that many bytes more past the window to walk on into, as
// the scan gives it what its reader holds; with `reach`, its memory is sized
// for walks that go no farther. Returns how many had a picture.
std::size_t ExpectTheSameExtents(const Bytes& image, std::size_t window, unsigned seed,
                                 std::size_t held_past = 0,
                                 std::uint64_t reach = MarkerChains::kRing) {
  MarkerChains chains(reach);
  std::mt19937 random(seed);
  std::size_t pictures = 0;
  for (std::size_t at = 0; at + 2 <= image.size(); at += 512) {
    if (image[at] != 0xFF || image[at + 1] != 0xD8) continue;
    const auto whole = static_cast<std::uint32_t>(std::min(window, image.size() - at));
    if (random() % 3 == 0) {
      const auto part = static_cast<std::uint32_t>(2 + random() % (whole - 1));
      EXPECT_EQ(chains.Extent(at, &image[at], part), JpegExtent(&image[at], part))
          << "at " << at << " with " << part << " bytes";
    }
    const std::uint32_t expected = JpegExtent(&image[at], whole);
    const auto held = static_cast<std::uint32_t>(std::min(whole + held_past, image.size() - at));
    EXPECT_EQ(chains.Extent(at, &image[at], whole, held), expected) << "at " << at;
    if (expected != 0) ++pictures;
    if (testing::Test::HasFailure()) break;  // one difference tells enough
  }
  return pictures;
}

TEST(ScanDifferential, TheWalkThatRemembersChainsMeasuresWhatThePlainWalkMeasures) {
  struct Case {
    const char* name;
    std::function<Bytes()> image;
    std::size_t window;  // 6 MiB in the scan; less, so the ring laps in a small image
  };
  const Case cases[] = {
      {"comment chain", [] { return CommentChain(kMiB, 0); }, kWindow},
      {"comment chain with ends", [] { return CommentChain(kMiB + 300, 7); }, kWindow},
      {"comment chain past the ring", [] { return CommentChain(20 * kMiB, 300); }, 16 << 10},
      {"SOI run", [] { return SoiRun(kMiB, 1); }, kWindow},
      {"SOI run past the ring", [] { return SoiRun(20 * kMiB, 2); }, 8 << 10},
      {"scan landings", [] { return ScanLandings(2 * kMiB, 3); }, kWindow},
      {"scan landings past the ring", [] { return ScanLandings(20 * kMiB, 4); }, 64 << 10},
      {"marker soup", [] { return MarkerSoup(4 * kMiB, 5); }, kWindow},
      {"restart run", [] { return RestartRun(kMiB / 2); }, kWindow},
      {"restart run past the ring", [] { return RestartRun(20 * kMiB); }, 4 << 10},
      {"stuffed scan", [] { return StuffedScan(kMiB / 2); }, kWindow},
      {"stuffed scan past the ring", [] { return StuffedScan(20 * kMiB); }, 4 << 10},
      {"marker soup past the ring", [] { return MarkerSoup(20 * kMiB, 6); }, 20 << 10},
      {"segment mix", [] { return SegmentMix(2 * kMiB + 77, 12); }, kWindow},
      {"segment mix, ends near the stretches' ends", [] { return SegmentMix(4 * kMiB, 14); },
       kWindow},
      {"segment mix, more of them", [] { return SegmentMix(4 * kMiB, 16); }, kWindow},
      {"segment mix past the ring", [] { return SegmentMix(20 * kMiB, 13); }, 24 << 10},
      {"short scans", [] { return ShortScans(4 * kMiB + 5, 21); }, kWindow},
      {"short scans, more of them", [] { return ShortScans(4 * kMiB, 22); }, kWindow},
      {"short scans past the ring", [] { return ShortScans(20 * kMiB, 23); }, 24 << 10},
      {"random with pictures", [] { return ImageGenerator(7).Make(18 * kMiB); }, kWindow},
      {"random with pictures, short windows",
       [] { return ImageGenerator(8).Make(18 * kMiB + 700); }, 100 << 10},
      {"the camera card",
       [] { return ReadWholeFile(fs::path(VELMORA_CAMERA_CARD_DIR) / "camera-card.img"); },
       kWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = c.image();
    ASSERT_GT(image.size(), 0u);
    const std::size_t pictures = ExpectTheSameExtents(image, c.window, 11);
    if (testing::Test::HasFailure()) return;
    std::printf("%s: %zu candidates with a picture\n", c.name, pictures);
    // Memory sized for walks no longer than the window (as the walks ahead
    // have), so its rings lap far sooner.
    if (c.window < kWindow) {
      SCOPED_TRACE("the smallest reach");
      EXPECT_EQ(ExpectTheSameExtents(image, c.window, 11, 0, SmallestReach(c.window)), pictures);
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Walks that go on past the window into more bytes measure the window's
// extent all the same: an end of image they meet past the window is none of
// the window's, and the candidates after them take what they walked.
TEST(ScanDifferential, WalksThatGoOnPastTheWindowMeasureTheWindow) {
  struct Case {
    const char* name;
    std::function<Bytes()> image;
    std::size_t window;
    std::size_t held_past;
  };
  const Case cases[] = {
      {"comment chain with ends", [] { return CommentChain(4 * kMiB + 300, 301); }, 64 << 10,
       (16 << 10) + 3},
      {"SOI run", [] { return SoiRun(2 * kMiB, 35); }, 64 << 10, 32 << 10},
      {"restart run with an end",
       [] {
         Bytes image = RestartRun(2 * kMiB);
         image[kMiB + 7] = 0xD9;
         return image;
       },
       16 << 10, (4 << 10) + 1},
      {"marker soup", [] { return MarkerSoup(4 * kMiB, 36); }, 20 << 10, 6 << 10},
      {"segment mix", [] { return SegmentMix(4 * kMiB, 37); }, 24 << 10, 8 << 10},
      {"short scans", [] { return ShortScans(4 * kMiB, 38); }, 24 << 10, 8 << 10},
      {"random with pictures", [] { return ImageGenerator(39).Make(18 * kMiB); }, kWindow,
       2 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = c.image();
    ExpectTheSameExtents(image, c.window, 40, c.held_past);
    if (testing::Test::HasFailure()) return;
    // A reach shorter than what is held: the walks stop at the reach.
    if (c.window < kWindow) {
      SCOPED_TRACE("the smallest reach");
      ExpectTheSameExtents(image, c.window, 40, c.held_past, SmallestReach(c.window));
      if (testing::Test::HasFailure()) return;
    }
  }
}

// The whole scan on content made for it writes what the plain reading writes.
TEST(ScanDifferential, OnContentMadeForTheWalkTheScanWritesWhatAPlainReadingWrites) {
  // Small: the plain reading walks each candidate to the image's end.
  const std::vector<Bytes> images = {CommentChain(kMiB / 4, 5), SoiRun(kMiB / 4, 9),
                                     ScanLandings(kMiB, 10),    MarkerSoup(kMiB, 11),
                                     RestartRun(kMiB / 8),      StuffedScan(kMiB / 8),
                                     SegmentMix(kMiB / 4, 14),  ShortScans(kMiB / 4, 24)};
  int number = 0;
  for (const Bytes& bytes : images) {
    SCOPED_TRACE(++number);
    ScratchFolder scratch;
    const fs::path image_path = scratch.path() / "card.img";
    const fs::path destination = scratch.path() / "pictures";
    fs::create_directories(destination);
    WriteWholeFile(image_path, bytes);
    const std::vector<Bytes> expected = PlainStepByStepScan(image_path);
    AbortFlag abort{0};
    RecordingHost host(abort);
    host.destination = destination;
    ASSERT_EQ(CarveImage(image_path.native(), host).end, ScanEnd::kFinished);
    const std::vector<std::string> names = FileNamesIn(destination);
    ASSERT_EQ(names.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(ReadWholeFile(destination / PictureFileName(static_cast<int>(i + 1))), expected[i]);
    }
  }
}

// `image` written as the card image in `scratch`.
fs::path WrittenCard(const ScratchFolder& scratch, const Bytes& image) {
  const fs::path path = scratch.path() / "card.img";
  WriteWholeFile(path, image);
  return path;
}

// The map of an image of `size` bytes read whole but for 8 KiB of bad
// sectors from each of `bad` on.
RescueMap MapWithBadSectors(std::uint64_t size, std::initializer_list<std::uint64_t> bad) {
  RescueMap map = NewMap(size);
  SetStatus(&map, Span{0, size}, RangeStatus::kFinished);
  for (const std::uint64_t at : bad) SetStatus(&map, Span{at, at + 8192}, RangeStatus::kBadSector);
  return map;
}

// A comment chain of `size` bytes with one end of image, in the block
// `end_block`, and candidates only in `candidates` (the chain itself goes on
// through the blocks whose candidate was taken out).
Bytes ChainWithOneEnd(std::size_t size, std::size_t end_block,
                      const std::vector<std::size_t>& candidates) {
  Bytes image = CommentChain(size, 0);
  for (std::size_t at = 0; at < size; at += 512) image[at] = 0x00;
  for (const std::size_t block : candidates) image[block * 512] = 0xFF;
  image[end_block * 512 + 507] = 0xD9;
  return image;
}

// Every candidate of `image` walked as the scan walks, with walks ahead over
// the `held` bytes from each candidate on (what the reader holds), and
// against the plain walk: now and then first with part of its window. With
// `wait`, each walk waits for the ranges handed out to be walked ahead, so
// that it meets all they learnt; without, it takes what is there by then.
// Returns how many walks took an ending learnt ahead.
std::uint64_t ExpectTheSameExtentsWalkingAhead(const Bytes& image, std::size_t window,
                                               std::size_t held, bool wait, unsigned seed) {
  MarkerChains chains;
  WalksAhead ahead(3);
  EXPECT_TRUE(ahead.Start());
  chains.LookAhead(&ahead);
  // The image outlives the workers: nothing to free.
  const std::shared_ptr<const std::uint8_t[]> keep(image.data(), [](const std::uint8_t*) {});
  std::mt19937 random(seed);
  for (std::size_t at = 0; at + 2 <= image.size(); at += 512) {
    if (image[at] != 0xFF || image[at + 1] != 0xD8) continue;
    ahead.Offer(at, &image[at], std::min(held, image.size() - at), keep);
    while (wait && ahead.ranges_done() < ahead.ranges_handed_out()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto whole = static_cast<std::uint32_t>(std::min(window, image.size() - at));
    if (random() % 3 == 0) {
      const auto part = static_cast<std::uint32_t>(2 + random() % (whole - 1));
      EXPECT_EQ(chains.Extent(at, &image[at], part), JpegExtent(&image[at], part))
          << "at " << at << " with " << part << " bytes";
    }
    EXPECT_EQ(chains.Extent(at, &image[at], whole), JpegExtent(&image[at], whole)) << "at " << at;
    if (testing::Test::HasFailure()) break;  // one difference tells enough
  }
  return chains.endings_taken();
}

TEST(ScanDifferential, WalksAheadInTheBytesReadChangeNoExtent) {
  constexpr std::size_t kHeld = 8 * kMiB;  // the reader's buffer
  constexpr std::size_t kRange = WalksAhead::kRange;
  struct Case {
    const char* name;
    std::function<Bytes()> image;
    std::size_t window;
    std::size_t held;
  };
  const Case cases[] = {
      {"segment mix", [] { return SegmentMix(6 * kMiB + 77, 31); }, kWindow, kHeld},
      {"short scans", [] { return ShortScans(6 * kMiB, 32); }, kWindow, kHeld},
      {"marker soup", [] { return MarkerSoup(4 * kMiB, 33); }, kWindow, kHeld},
      {"comment chain with ends", [] { return CommentChain(4 * kMiB + 300, 301); }, kWindow,
       kHeld},
      {"SOI run", [] { return SoiRun(2 * kMiB, 34); }, 64 << 10, kHeld},
      {"restart run", [] { return RestartRun(2 * kMiB); }, 16 << 10, kHeld},
      {"stuffed scan", [] { return StuffedScan(2 * kMiB); }, 16 << 10, kHeld},
      // The bytes read end two ranges and a bit past each candidate: the
      // chains cross that end, and the walks run on past it.
      {"segment mix, chains past the bytes read", [] { return SegmentMix(4 * kMiB, 35); },
       kWindow, 2 * kRange + 700},
      {"short scans, chains past the bytes read", [] { return ShortScans(4 * kMiB, 36); },
       kWindow, 2 * kRange + 1300},
      {"segment mix past the ring", [] { return SegmentMix(20 * kMiB, 37); }, 24 << 10, kHeld},
      // The end of image lies 6 MiB and 506 bytes past the candidate in
      // block 0: the candidates up to block 112 end beyond their window,
      // those from block 113 on within it, and the walks ahead know the end.
      {"an end just past the 6 MiB window",
       [] {
         return ChainWithOneEnd(7 * kMiB, 12288 + 112,
                                {0, 1, 60, 111, 112, 113, 114, 300, 12000, 12400, 12401});
       },
       kWindow, kHeld},
      {"random with pictures", [] { return ImageGenerator(9).Make(18 * kMiB); }, kWindow, kHeld},
  };
  for (const Case& c : cases) {
    for (const bool wait : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (wait ? ", every range walked ahead first" : ""));
      const Bytes image = c.image();
      const std::uint64_t taken = ExpectTheSameExtentsWalkingAhead(image, c.window, c.held, wait, 41);
      if (testing::Test::HasFailure()) return;
      // Random data holds few markers to learn anything from.
      if (wait && std::string(c.name) != "random with pictures") {
        EXPECT_GT(taken, 0u) << "no walk took what was learnt ahead";
      }
    }
  }
}

// A stop while the workers walk: they end after the range they are in, and
// what they published before is still exact.
TEST(ScanDifferential, WalksAheadEndPromptlyWithRangesLeft) {
  const Bytes image = SegmentMix(16 * kMiB, 38);
  const std::shared_ptr<const std::uint8_t[]> keep(image.data(), [](const std::uint8_t*) {});
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    MarkerChains chains;
    {
      WalksAhead ahead(threads);
      ASSERT_TRUE(ahead.Start());
      chains.LookAhead(&ahead);
      ahead.Offer(0, image.data(), image.size(), keep);
      ASSERT_EQ(ahead.ranges_handed_out(), (image.size() - WalksAhead::kPastRange) / WalksAhead::kRange);
      while (ahead.ranges_done() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (std::size_t at = 0; at < 2 * kMiB; at += 512) {
        const auto whole = static_cast<std::uint32_t>(std::min(kWindow, image.size() - at));
        ASSERT_EQ(chains.Extent(at, &image[at], whole), JpegExtent(&image[at], whole)) << at;
      }
      // Going out of scope stops and joins the workers, ranges still queued.
    }
    chains.LookAhead(nullptr);
  }
}

// The scan with and without walks ahead on content where they start: the
// same candidates with the same lengths and bytes, the same progress, the
// same outcome and, on a failing card, the same map, so the same reads.
class ExtentHost : public RecordingHost {
 public:
  using RecordingHost::RecordingHost;
  bool KeepPicture(const FoundPicture& found) override {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < found.length; ++i) sum = sum * 31 + found.bytes[i];
    events.push_back("picture at " + std::to_string(found.offset) + " length " +
                     std::to_string(found.length) + " sum " + std::to_string(sum));
    return false;  // thousands of pictures: what they hold is told above
  }
  void Progress(std::uint64_t step_position, std::uint32_t) override {
    events.push_back("progress " + std::to_string(step_position));
    if (stop_at != 0 && step_position >= stop_at) *stop = 1;
  }
  std::vector<std::string> events;
  AbortFlag* stop = nullptr;
  std::uint64_t stop_at = 0;  // a stop once progress reaches it; 0 none
};

TEST(ScanDifferential, WalkingAheadTheScanFindsAndTellsWhatItDoesWithout) {
  struct Case {
    const char* name;
    std::function<Bytes()> image;
    bool bad_sectors;
    std::uint64_t stop_at;
  };
  const Case cases[] = {
      {"segment mix", [] { return SegmentMix(24 * kMiB + 512, 51); }, false, 0},
      {"short scans, bad sectors", [] { return ShortScans(20 * kMiB, 52); }, true, 0},
      {"segment mix, a stop", [] { return SegmentMix(24 * kMiB, 53); }, false, 12 * kMiB},
      // Walks that run to their window's end in the middle: the walks ahead
      // pause there and go on after.
      {"segment mix, a comment chain, segment mix",
       [] {
         Bytes image = SegmentMix(10 * kMiB, 54);
         const Bytes chain = CommentChain(12 * kMiB, 0);
         const Bytes mix = SegmentMix(10 * kMiB, 55);
         image.insert(image.end(), chain.begin(), chain.end());
         image.insert(image.end(), mix.begin(), mix.end());
         return image;
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const Bytes image = c.image();
    const fs::path image_path = WrittenCard(scratch, image);
    const RescueMap map = MapWithBadSectors(image.size(), {7 * kMiB + 1024, 13 * kMiB + 300 * 512});
    struct Run {
      ScanOutcome outcome;
      std::vector<std::string> events;
    };
    auto scan = [&](int walk_ahead_threads) {
      AbortFlag abort{0};
      ExtentHost host(abort);
      host.destination = scratch.path();
      host.stop = &abort;
      host.stop_at = c.stop_at;
      ScanInput input;
      input.image_map = c.bad_sectors ? &map : nullptr;
      input.walk_ahead_threads = walk_ahead_threads;
      Run run{CarveImage(image_path.native(), host, input), host.events};
      return run;
    };
    const Run alone = scan(0);
    ASSERT_EQ(alone.outcome.end, c.stop_at != 0 ? ScanEnd::kStopped : ScanEnd::kFinished);
    ASSERT_GT(alone.events.size(), 1000u) << "too few pictures to tell anything";
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      const Run ahead = scan(threads);
      EXPECT_EQ(ahead.outcome.end, alone.outcome.end);
      EXPECT_EQ(ahead.outcome.bytes_scanned, alone.outcome.bytes_scanned);
      EXPECT_EQ(ahead.outcome.unreadable.count, alone.outcome.unreadable.count);
      EXPECT_TRUE(ahead.events == alone.events);
      ASSERT_EQ(ahead.outcome.map.ranges.size(), alone.outcome.map.ranges.size());
      for (std::size_t i = 0; i < alone.outcome.map.ranges.size(); ++i) {
        const MapRange& want = alone.outcome.map.ranges[i];
        const MapRange& got = ahead.outcome.map.ranges[i];
        EXPECT_TRUE(got.pos == want.pos && got.size == want.size && got.status == want.status)
            << "map range " << i;
      }
    }
  }
}

// What a scan told its host, in order: each picture with what the decoding
// check made of it, each progress report, and then the files it wrote.
class EventHost : public RecordingHost {
 public:
  using RecordingHost::RecordingHost;
  void PictureWritten(const FoundPicture& found, const std::string& file_name) override {
    std::string event = file_name + " at " + std::to_string(found.offset) + " length " +
                        std::to_string(found.length) + " unreadable " +
                        std::to_string(found.unreadable);
    if (found.check != nullptr) {
      event += std::string(" ") + PictureStatusName(found.check->status) + " decoded " +
               std::to_string(found.check->decoded);
      for (const Fragment& piece : found.check->fragments) {
        event += " " + std::to_string(piece.offset) + ":" + std::to_string(piece.length);
      }
      if (stop_after_second_look != nullptr && found.check->status != PictureStatus::kComplete) {
        *stop_after_second_look = 1;
      }
    }
    events.push_back(event);
  }
  // Set once the first picture of the second look is written: a stop
  // while the looks ahead are still busy.
  AbortFlag* stop_after_second_look = nullptr;
  void Progress(std::uint64_t step_position, std::uint32_t pictures_written) override {
    events.push_back("progress " + std::to_string(step_position) + " " +
                     std::to_string(pictures_written));
  }
  // Where a picture file cannot be created, as on a full disk: from the
  // `fail_from`-th picture on (1 for the first); 0 never.
  bool CreatePictureFile(const FoundPicture& found, const NativePath& folder,
                         PictureFile* picture) override {
    (void)found;
    if (fail_from == 0 || ++created < fail_from) return false;
    picture->name = "MyRestored_full.jpg";
    picture->path = folder;
    picture->error = ENOSPC;
    return true;
  }
  std::vector<std::string> events;
  int fail_from = 0;
  int created = 0;
};

struct ScanRecord {
  ScanOutcome outcome;
  std::vector<std::string> events;
  std::vector<Bytes> files;
};

ScanRecord DecodingScan(const fs::path& image_path, unsigned threads, const RescueMap* map,
                        int fail_from = 0, bool stop_after_second_look = false) {
  ScratchFolder scratch;
  AbortFlag abort{0};
  EventHost host(abort);
  if (stop_after_second_look) host.stop_after_second_look = &abort;
  host.destination = scratch.path();
  host.fail_from = fail_from;
  ScanInput input;
  input.image_map = map;
  input.check_pictures = true;
  input.threads = threads;
  ScanRecord record{CarveImage(image_path.native(), host, input), host.events, {}};
  const std::vector<std::string> lines = host.LogLines();
  record.events.push_back("log: " + (lines.empty() ? std::string() : lines.back()));
  for (const std::string& name : FileNamesIn(scratch.path())) {
    record.files.push_back(ReadWholeFile(scratch.path() / name));
  }
  return record;
}

// The decoding check's threads only decode: on random images with pictures
// (whole, cut short, damaged, far apart and back to back), on content made
// for the walk, on the camera card and on an image read with a map of bad
// sectors (the way back and the second look), every picture, every progress
// report and every outcome are those of one thread.
TEST(ScanDifferential, DecodingOnSeveralThreadsWritesAndTellsWhatOneThreadDoes) {
  struct Case {
    const char* name;
    std::function<Bytes()> image;
    bool bad_sectors;  // read with a map that marks a range in the middle bad
  };
  const Case cases[] = {
      // Few broken pictures: the second look searches each one's
      // continuation over the whole image, for seconds a picture under ASan.
      {"random with pictures, bad sectors", [] { return ImageGenerator(8).Make(kMiB); }, true},
      {"segment mix", [] { return SegmentMix(kMiB / 2, 14); }, false},
      {"SOI run", [] { return SoiRun(kMiB / 4, 9); }, false},
      {"the camera card",
       [] { return ReadWholeFile(fs::path(VELMORA_CAMERA_CARD_DIR) / "camera-card.img"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const Bytes image = c.image();
    const fs::path image_path = WrittenCard(scratch, image);
    const RescueMap map = MapWithBadSectors(image.size(), {image.size() / 2 / 512 * 512 + 1024});
    const RescueMap* read_with = c.bad_sectors ? &map : nullptr;

    const ScanRecord one = DecodingScan(image_path, 1, read_with);
    ASSERT_EQ(one.outcome.end, ScanEnd::kFinished);
    EXPECT_GE(one.files.size(), 2u) << "too few pictures to tell anything";
    for (const unsigned threads : {8u}) {
      SCOPED_TRACE(threads);
      const ScanRecord several = DecodingScan(image_path, threads, read_with);
      EXPECT_EQ(several.outcome.end, one.outcome.end);
      EXPECT_EQ(several.outcome.pictures_written, one.outcome.pictures_written);
      EXPECT_EQ(several.outcome.bytes_scanned, one.outcome.bytes_scanned);
      EXPECT_EQ(several.outcome.unreadable.count, one.outcome.unreadable.count);
      EXPECT_EQ(several.events, one.events);
      EXPECT_TRUE(several.files == one.files);
    }
  }
}

// The second looks done ahead must give way to what an earlier join takes:
// a photo's first piece lies twice (copied, the copy cut as the original),
// its second piece once. In offset order the first copy is joined with it,
// and the second copy's search passes over it, so the second copy comes out
// partial. Looked at ahead, before the first join is known, the second copy
// finds the same continuation; only the rule that the look is done again when
// a piece joined since lies where its search asked keeps the pictures those
// of one thread.
TEST(ScanDifferential, ALookAheadThatMeetsAnEarlierJoinIsDoneAgainInTurn) {
  const Bytes photo = LoadFixture("baseline.jpg");
  const std::size_t split = photo.size() / 2 / 512 * 512;
  const Bytes first(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(split));
  Bytes image(kMiB, 0);
  for (const std::size_t at : {std::size_t{0}, kMiB / 4}) {
    std::copy(first.begin(), first.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::copy(photo.begin() + static_cast<std::ptrdiff_t>(split), photo.end(),
            image.begin() + static_cast<std::ptrdiff_t>(kMiB / 2));
  ScratchFolder scratch;
  const fs::path image_path = scratch.path() / "card.img";
  WriteWholeFile(image_path, image);

  const ScanRecord one = DecodingScan(image_path, 1, nullptr);
  ASSERT_EQ(one.outcome.end, ScanEnd::kFinished);
  ASSERT_EQ(one.files.size(), 2u);
  EXPECT_EQ(std::count(one.files.begin(), one.files.end(), photo), 1)
      << "the first copy is joined, the second is not";
  for (const unsigned threads : {2u, 8u}) {
    SCOPED_TRACE(threads);
    const ScanRecord several = DecodingScan(image_path, threads, nullptr);
    EXPECT_EQ(several.outcome.end, one.outcome.end);
    EXPECT_EQ(several.events, one.events);
    EXPECT_TRUE(several.files == one.files);
  }
  // A stop once the first join is written, the look at the copy still busy
  // on a worker: the scan ends there, with the same picture as one thread.
  const ScanRecord one_stopped = DecodingScan(image_path, 1, nullptr, 0, true);
  ASSERT_EQ(one_stopped.outcome.end, ScanEnd::kStopped);
  ASSERT_EQ(one_stopped.files.size(), 1u);
  EXPECT_TRUE(one_stopped.files.front() == photo);
  const ScanRecord several_stopped = DecodingScan(image_path, 8, nullptr, 0, true);
  EXPECT_EQ(several_stopped.outcome.end, ScanEnd::kStopped);
  EXPECT_EQ(several_stopped.events, one_stopped.events);
  EXPECT_TRUE(several_stopped.files == one_stopped.files);
}

// A picture that cannot be written ends the scan there, as on one thread:
// the same pictures before it, the same error, and no thread left running
// (the scan returns only once its threads have ended).
TEST(ScanDifferential, APictureThatCannotBeWrittenEndsTheDecodingScanAsOnOneThread) {
  ScratchFolder scratch;
  const fs::path image_path = scratch.path() / "card.img";
  WriteWholeFile(image_path, ReadWholeFile(fs::path(VELMORA_CAMERA_CARD_DIR) / "camera-card.img"));
  const ScanRecord one = DecodingScan(image_path, 1, nullptr, 3);
  ASSERT_EQ(one.outcome.end, ScanEnd::kPictureFailed);
  EXPECT_EQ(one.outcome.error, ENOSPC);
  EXPECT_EQ(one.files.size(), 2u);
  EXPECT_EQ(one.events.back(), "log: Error, failed to create: MyRestored_full.jpg");
  const ScanRecord several = DecodingScan(image_path, 8, nullptr, 3);
  EXPECT_EQ(several.outcome.end, one.outcome.end);
  EXPECT_EQ(several.outcome.error, one.outcome.error);
  EXPECT_EQ(several.outcome.bytes_scanned, one.outcome.bytes_scanned);
  EXPECT_EQ(several.events, one.events);
  EXPECT_TRUE(several.files == one.files);
}

}  // namespace
