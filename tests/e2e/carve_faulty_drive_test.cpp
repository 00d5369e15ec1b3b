// velmora-carve on a failing card: the faulty drive (a FUSE file whose reads
// fail where the test says) read as a file natively and as the raw device
// \\.\F: under Wine, so the faults arrive through the real system calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rescue/first_pass.h"
#include "rescue/mapfile.h"
#include "rescue/rescue_options.h"
#include "tests/e2e/child_process.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/test_support.h"

namespace {

const fs::path kCarver = fs::path(VELMORA_CARVE_PROGRAM).make_preferred();
const fs::path kCameraCard = fs::path(VELMORA_CAMERA_CARD_DIR).make_preferred();

#ifdef _WIN32
const fs::path kDrive = kFaultyDriveDevice;
#else
const fs::path kDrive = FaultyCardFile();
#endif

// Where the camera card's pictures lie and what they are (make-camera-card).
struct Planted {
  std::string name;
  std::uint64_t offset;
  Bytes bytes;
};

std::vector<Planted> PlantedPictures() {
  std::vector<Planted> planted;
  const std::string report = ReadOutput(kCameraCard / "expected-report.csv");
  std::size_t line = report.find('\n') + 1;  // past the header
  while (line < report.size()) {
    const std::size_t comma = report.find(',', line);
    Planted picture;
    picture.name = report.substr(line, comma - line);
    picture.offset = std::strtoull(report.c_str() + comma + 1, nullptr, 10);
    picture.bytes = ReadWholeFile(kCameraCard / "expected" / picture.name);
    planted.push_back(picture);
    line = report.find('\n', line) + 1;
    if (line == 0) break;
  }
  return planted;
}

// One row of a JSON report (one object a line), by the fields a test needs.
struct Written {
  std::string file;
  std::uint64_t offset = 0;
  std::uint64_t unreadable = 0;
};

std::vector<Written> ReportRows(const fs::path& report) {
  const std::string text = ReadOutput(report);
  std::vector<Written> rows;
  auto number = [](const std::string& line, const std::string& key) {
    return std::strtoull(line.c_str() + line.find("\"" + key + "\": ") + key.size() + 4, nullptr,
                         10);
  };
  for (std::size_t at = text.find("{\"file\": \""); at != std::string::npos;
       at = text.find("{\"file\": \"", at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    Written row;
    row.file = line.substr(10, line.find('"', 10) - 10);
    row.offset = number(line, "offset");
    row.unreadable = number(line, "unreadable");
    rows.push_back(row);
  }
  return rows;
}

std::string PictureName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "MyRestored_%04d.jpg", number);
  return name;
}

std::uint64_t FailedDriveReads() {
  std::uint64_t failed = 0;
  for (const DriveRead& read : FaultyDriveReads()) failed += read.ok ? 0 : 1;
  return failed;
}

// The most failed reads a rescue of `size` bytes may spend: the first
// pass's bound, the budget after it, and the one check that the card is gone.
std::uint64_t FailedReadBound(std::uint64_t size) {
  const RescueOptions options;
  return FirstPassFailedReadBound(size, options) + options.failed_read_budget + 1;
}

// From the summary's "; K unreadable sectors counted as zeros, ..." and
// "; N bytes (M MiB) never tried ...": K and N.
struct Counted {
  std::uint64_t sectors = 0;
  std::uint64_t untried = 0;
};

Counted CountedIn(const std::string& summary) {
  Counted counted;
  const std::size_t sectors = summary.find(" unreadable sector");
  if (sectors != std::string::npos) {
    counted.sectors =
        std::strtoull(summary.c_str() + summary.rfind("; ", sectors) + 2, nullptr, 10);
  }
  const std::size_t untried = summary.find(" bytes (");
  if (untried != std::string::npos) {
    counted.untried =
        std::strtoull(summary.c_str() + summary.rfind("; ", untried) + 2, nullptr, 10);
  }
  return counted;
}

class CarveFaultyDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FaultyDriveUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  Finished Carve(const fs::path& destination, std::vector<fs::path> options = {}) {
    const fs::path logs = scratch_.path() / ("logs-" + destination.filename().string());
    fs::create_directories(logs);
    options.push_back(kDrive);
    options.push_back(destination);
    return RunToEnd(kCarver, options, logs);
  }

  // A card of `size` bytes with the camera card at its start.
  Bytes CameraCardIn(std::size_t size) const {
    Bytes card(size, 0);
    std::copy(card_.begin(), card_.end(), card.begin());
    return card;
  }

  // `lead` bytes of zeros, then the camera card.
  Bytes CameraCardAfter(std::size_t lead) const {
    Bytes card(lead + card_.size(), 0);
    std::copy(card_.begin(), card_.end(), card.begin() + static_cast<std::ptrdiff_t>(lead));
    return card;
  }

  // A card of zeros with the camera card after them, one bad sector in the
  // zeros: the summary names that sector alone, and every picture is back.
  void ExpectOnlyTheBadSectorToldAndThePicturesBack(const Finished& run, std::uint64_t bad,
                                                    const fs::path& destination) const {
    EXPECT_EQ(run.exit_code, 3) << run.errors;
    EXPECT_NE(run.output.find("; 1 unreadable sector counted as zeros, at byte " +
                              std::to_string(bad) + "\n"),
              std::string::npos)
        << run.output;
    ExpectThePlantedPicturesIn(destination);
  }

  // The camera card's pictures, each byte for byte, and nothing else.
  void ExpectThePlantedPicturesIn(const fs::path& destination) const {
    ASSERT_EQ(FileNamesIn(destination).size(), planted_.size());
    for (const Planted& picture : planted_) {
      EXPECT_TRUE(ReadWholeFile(destination / picture.name) == picture.bytes)
          << picture.name << " differs";
    }
  }

  ScratchFolder scratch_;
  const Bytes card_ = ReadWholeFile(kCameraCard / "camera-card.img");
  const std::vector<Planted> planted_ = PlantedPictures();
};

TEST_F(CarveFaultyDrive, UnreadableSectorsCountAsZerosAndTheScanGoesOnToTheEnd) {
  ASSERT_EQ(planted_.size(), 6u);
  // The camera card after 1 MiB, so that a read from the start that answers
  // short at a fault gives more than one piece of 524240 bytes first.
  const std::size_t lead = 1u << 20;
  Bytes card(lead, 0);
  card.insert(card.end(), card_.begin(), card_.end());
  const std::uint64_t crossed = lead + planted_[2].offset;  // a 4 KiB region inside this picture
  const std::uint64_t bad_start = (crossed + 2048 + 511) / 512 * 512;
  const std::uint64_t gap = crossed - 1024;  // two sectors between two pictures
  ASSERT_GE(gap, lead + planted_[1].offset + planted_[1].bytes.size())
      << "the card's layout changed";
  const std::string inside = "bad " + std::to_string(bad_start) + " 4096\n";
  const std::string inside_summary = "; 8 unreadable sectors counted as zeros, the first at byte " +
                                     std::to_string(bad_start) + ", the last at byte " +
                                     std::to_string(bad_start + 3584) + "\n";
  struct Case {
    const char* why;
    std::string faults;
    std::uint64_t bad;  // the unreadable region: [bad, bad + size)
    std::uint64_t size;
    std::string summary_end;
    int damaged;  // index of the picture crossing the bad region, or -1
  };
  const Case cases[] = {
      {"between two pictures", "bad " + std::to_string(gap) + " 1024\n", gap, 1024,
       "; 2 unreadable sectors counted as zeros, the first at byte " + std::to_string(gap) +
           ", the last at byte " + std::to_string(gap + 512) + "\n",
       -1},
      {"inside a picture", inside, bad_start, 4096, inside_summary, 2},
      {"inside a picture, reads answered short at odd byte counts", inside + "short-reads 524240\n",
       bad_start, 4096, inside_summary, 2},
  };
  int run_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetFaultyCard(card, c.faults);
    const fs::path destination = scratch_.path() / ("run" + std::to_string(++run_number));
    const fs::path map = scratch_.path() / ("map" + std::to_string(run_number));

    const Finished run = Carve(destination, {"--map", map});

    EXPECT_EQ(run.exit_code, 3) << run.errors;
    EXPECT_EQ(run.errors, "");
    ASSERT_GE(run.output.size(), c.summary_end.size()) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - c.summary_end.size()), c.summary_end);
    std::vector<std::string> names;
    for (const Planted& picture : planted_) names.push_back(picture.name);
    ASSERT_EQ(FileNamesIn(destination), names);
    for (std::size_t i = 0; i < planted_.size(); ++i) {
      Bytes expected = planted_[i].bytes;
      if (static_cast<int>(i) == c.damaged) {  // its unreadable bytes read as zeros
        std::fill_n(
            expected.begin() + static_cast<std::ptrdiff_t>(c.bad - lead - planted_[i].offset),
            c.size, 0);
      }
      EXPECT_TRUE(ReadWholeFile(destination / planted_[i].name) == expected)
          << planted_[i].name << " differs";
    }

    // The map: the bad sectors exactly, everything else rescued.
    const std::string text = ReadOutput(map);
    const MapfileRead read = ParseMapfile(text);
    ASSERT_TRUE(read.ok) << read.error << "\n" << text;
    EXPECT_EQ(MapEnd(read.map), card.size());
    const std::vector<Span> bad = SpansOf(read.map, RangeStatus::kBadSector);
    ASSERT_EQ(bad.size(), 1u) << text;
    EXPECT_EQ(bad[0].begin, c.bad);
    EXPECT_EQ(bad[0].end, c.bad + c.size);
    EXPECT_EQ(SpansOf(read.map, RangeStatus::kFinished).size(), 2u) << text;
#ifndef _WIN32
    // As GNU ddrescue's own tool reads it: the bad blocks, sector by sector.
    if (std::system("command -v ddrescuelog >/dev/null") == 0) {
      const fs::path listed = scratch_.path() / ("listed" + std::to_string(run_number));
      ASSERT_EQ(std::system(
                    ("ddrescuelog -l- '" + map.string() + "' > '" + listed.string() + "'").c_str()),
                0);
      std::string expected;
      for (std::uint64_t at = c.bad; at < c.bad + c.size; at += 512) {
        expected += std::to_string(at / 512) + "\n";
      }
      EXPECT_EQ(ReadOutput(listed), expected);
      ASSERT_EQ(std::system(
                    ("ddrescuelog -l+ '" + map.string() + "' > '" + listed.string() + "'").c_str()),
                0);
      const std::string finished = ReadOutput(listed);
      EXPECT_EQ(static_cast<std::uint64_t>(std::count(finished.begin(), finished.end(), '\n')),
                (card.size() - c.size + 511) / 512);
    }
#endif
  }
}

TEST_F(CarveFaultyDrive, AnImageGnuDdrescueCopiedIsScannedWithItsMapAsTheCardWas) {
#ifdef _WIN32
  GTEST_SKIP() << "GNU ddrescue runs on Linux";
#else
  if (std::system("command -v ddrescue >/dev/null") != 0) {
    GTEST_SKIP() << "no ddrescue (Debian's gddrescue)";
  }
  const std::uint64_t crossed = planted_[2].offset;
  const std::uint64_t bad = (crossed + 2048 + 511) / 512 * 512;
  SetFaultyCard(card_, "bad " + std::to_string(bad) + " 4096\n");
  const fs::path image = scratch_.path() / "copy.img";
  const fs::path map = scratch_.path() / "copy.map";
  ASSERT_EQ(std::system(("ddrescue -q '" + kDrive.string() + "' '" + image.string() + "' '" +
                         map.string() + "'")
                            .c_str()),
            0);
  const fs::path destination = scratch_.path() / "from-copy";
  const fs::path logs = scratch_.path() / "logs-from-copy";
  fs::create_directories(logs);

  const Finished run = RunToEnd(kCarver, {"--image-map", map, image, destination}, logs);

  EXPECT_EQ(run.exit_code, 3) << run.errors;
  const std::string summary_end = "; 8 unreadable sectors counted as zeros, the first at byte " +
                                  std::to_string(bad) + ", the last at byte " +
                                  std::to_string(bad + 3584) + "\n";
  ASSERT_GE(run.output.size(), summary_end.size());
  EXPECT_EQ(run.output.substr(run.output.size() - summary_end.size()), summary_end);
  std::vector<std::string> names;
  for (const Planted& picture : planted_) names.push_back(picture.name);
  ASSERT_EQ(FileNamesIn(destination), names);
  for (std::size_t i = 0; i < planted_.size(); ++i) {
    Bytes expected = planted_[i].bytes;
    if (i == 2) std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(bad - crossed), 4096, 0);
    EXPECT_TRUE(ReadWholeFile(destination / planted_[i].name) == expected) << planted_[i].name;
  }
#endif
}

TEST_F(CarveFaultyDrive, OnAWornStretchEveryPictureOfTheReadableGapsComesBack) {
  // From 4 MiB on, 16 times: 1 MiB that fails, then 512 KiB that reads with
  // a picture inside. The first pass skips over all of it; the way back
  // finds the gaps.
  const std::uint64_t worn = 4u << 20;
  const std::uint64_t bad = 1u << 20;
  const std::uint64_t good = 512u << 10;
  const int periods = 16;
  Bytes card = CameraCardIn(static_cast<std::size_t>(worn + periods * (bad + good) + (1u << 20)));
  std::vector<std::pair<std::uint64_t, const Planted*>> expected;  // by offset
  for (const Planted& picture : planted_) expected.emplace_back(picture.offset, &picture);
  for (int k = 0; k < periods; ++k) {
    // Pictures without a thumbnail on the step grid inside, one to a gap.
    const Planted& picture = planted_[1 + static_cast<std::size_t>(k) % 5];
    const std::uint64_t at = worn + static_cast<std::uint64_t>(k) * (bad + good) + bad + 4096;
    ASSERT_LT(picture.bytes.size(), good - 4096);
    std::copy(picture.bytes.begin(), picture.bytes.end(),
              card.begin() + static_cast<std::ptrdiff_t>(at));
    expected.emplace_back(at, &picture);
  }
  // One more after the stretch, so that the order of the two passes shows.
  const std::uint64_t tail = worn + periods * (bad + good) + 8192;
  std::copy(planted_[3].bytes.begin(), planted_[3].bytes.end(),
            card.begin() + static_cast<std::ptrdiff_t>(tail));
  expected.emplace_back(tail, &planted_[3]);
  std::sort(expected.begin(), expected.end());
  const std::string worn_faults = "worn " + std::to_string(worn) + " " +
                                  std::to_string(periods * (bad + good)) + " " +
                                  std::to_string(bad) + " " + std::to_string(good) + "\n";
  // A read that meets a bad range fails whole, or answers with every byte
  // before it.
  for (const std::string& answers : {std::string(), std::string("short-reads 1\n")}) {
    SCOPED_TRACE(answers);
    SetFaultyCard(card, worn_faults + answers);
    const fs::path destination = scratch_.path() / ("worn" + std::to_string(answers.size()));
    const fs::path report = scratch_.path() / ("worn" + std::to_string(answers.size()) + ".json");

    const Finished run = Carve(destination, {"--report", report});

    EXPECT_EQ(run.exit_code, 3) << run.errors;
    const std::uint64_t failed = FailedDriveReads();
    EXPECT_LE(failed, FailedReadBound(card.size()));
    // What was not read is exactly the bad part: failed sectors, or untried.
    const Counted counted = CountedIn(run.output);
    EXPECT_EQ(counted.sectors * 512 + counted.untried, periods * bad) << run.output;
    const std::vector<Written> rows = ReportRows(report);
    ASSERT_EQ(rows.size(), expected.size()) << run.output;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      names.push_back(PictureName(static_cast<int>(i) + 1));
      EXPECT_EQ(rows[i].file, names.back());
      EXPECT_EQ(rows[i].unreadable, 0u) << rows[i].file;
    }
    EXPECT_EQ(FileNamesIn(destination), names);
    // The first pass's pictures in offset order, then those read on the way
    // back, in offset order: the offsets fall back once at most. Each comes
    // back exactly as planted.
    std::size_t rising = 1;
    while (rising < rows.size() && rows[rising - 1].offset < rows[rising].offset) ++rising;
    EXPECT_TRUE(
        std::is_sorted(rows.begin() + static_cast<std::ptrdiff_t>(rising), rows.end(),
                       [](const Written& x, const Written& y) { return x.offset < y.offset; }));
    EXPECT_GE(rising, planted_.size()) << "the pictures before the stretch come first";
    std::vector<std::uint64_t> offsets;
    for (const Written& row : rows) offsets.push_back(row.offset);
    std::sort(offsets.begin(), offsets.end());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(offsets[i], expected[i].first);
    for (const Written& row : rows) {
      const auto planted = std::find_if(expected.begin(), expected.end(),
                                        [&](const auto& e) { return e.first == row.offset; });
      ASSERT_NE(planted, expected.end()) << row.file << " at " << row.offset;
      EXPECT_TRUE(ReadWholeFile(destination / row.file) == planted->second->bytes)
          << row.file << " differs";
    }
    std::printf(
        "worn card%s: %zu pictures (%zu before the offsets fall back), %llu failed reads, "
        "%llu sectors failed, %llu bytes untried\n",
        answers.empty() ? "" : ", short reads", rows.size(), rising,
        static_cast<unsigned long long>(failed), static_cast<unsigned long long>(counted.sectors),
        static_cast<unsigned long long>(counted.untried));
  }
}

TEST_F(CarveFaultyDrive, ALongDeadStretchCostsBoundedReadsAndThePicturesAfterItComeBack) {
  // 16 MiB, dead from 1 MiB to 13 MiB; the camera card's pictures after it.
  const std::size_t lead = 14u << 20;
  const std::uint64_t dead = 12u << 20;
  const Bytes card = CameraCardAfter(lead);
  SetFaultyCard(card, "bad " + std::to_string(1u << 20) + " " + std::to_string(dead) + "\n");
  const fs::path destination = scratch_.path() / "after";

  const Finished run = Carve(destination);

  EXPECT_EQ(run.exit_code, 3) << run.errors;
  const std::uint64_t failed = FailedDriveReads();
  EXPECT_LE(failed, FailedReadBound(card.size()))
      << "failed reads in a dead stretch of 24576 sectors";
  ExpectThePlantedPicturesIn(destination);
  // Within the budget the stretch's edges are found to the sector; what
  // lies between them and was not reached is counted as never tried.
  const Counted counted = CountedIn(run.output);
  EXPECT_EQ(counted.sectors * 512 + counted.untried, dead) << run.output;
  EXPECT_NE(run.output.find("unreadable sectors counted as zeros, the first at byte 1048576, "),
            std::string::npos)
      << run.output;
  std::printf("%llu failed reads in the dead stretch: %llu sectors failed, %llu bytes untried\n%s",
              static_cast<unsigned long long>(failed),
              static_cast<unsigned long long>(counted.sectors),
              static_cast<unsigned long long>(counted.untried), run.output.c_str());
}

// A 2 GiB card whose second GiB cannot be read at all, though the card still
// answers: the pictures of the first GiB come back, and the dead GiB costs
// at most 600 failed reads, ten minutes on a card that takes a second for
// each.
TEST_F(CarveFaultyDrive, ADeadGibibyteCostsAtMostSixHundredFailedReads) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  SetFaultyCardOfSize(card_, 2 * kGiB, "bad 1073741824 1073741824\n");
  const fs::path destination = scratch_.path() / "dead";

  const Finished run = Carve(destination);

  EXPECT_EQ(run.exit_code, 3) << run.errors;
  const std::uint64_t failed = FailedDriveReads();
  EXPECT_LE(failed, 600u);
  ExpectThePlantedPicturesIn(destination);
  const Counted counted = CountedIn(run.output);
  EXPECT_EQ(counted.sectors * 512 + counted.untried, kGiB) << run.output;
  std::printf("%llu failed reads in a dead GiB: %llu sectors failed, %llu bytes untried\n",
              static_cast<unsigned long long>(failed),
              static_cast<unsigned long long>(counted.sectors),
              static_cast<unsigned long long>(counted.untried));
}

// Going back over a dead stretch may take a whole budget of failed reads,
// minutes on a card that retries each: Ctrl-C stops it at the next read, and
// the pictures of the first pass are kept.
TEST_F(CarveFaultyDrive, CtrlCWhileGoingBackOverADeadStretchStopsAtTheNextRead) {
  const std::uint64_t dead_from = 2u << 20;
  const std::uint64_t dead = 12u << 20;
  SetFaultyCardOfSize(card_, 16u << 20,
                      "bad " + std::to_string(dead_from) + " " + std::to_string(dead) +
                          "\nslow-errors 30\n");
  const fs::path destination = scratch_.path() / "stopped";
  const fs::path logs = scratch_.path() / "logs-stopped";
  fs::create_directories(logs);
  // The way back: failed reads behind the farthest read so far, which the
  // first pass, going forward only, never makes.
  auto failed_on_the_way_back = [] {
    std::uint64_t farthest = 0;
    std::uint64_t behind = 0;
    for (const DriveRead& read : FaultyDriveReads()) {
      if (!read.ok && read.offset < farthest) ++behind;
      farthest = std::max(farthest, read.offset);
    }
    return behind;
  };

  ChildProcess child(kCarver, {kDrive, destination}, logs / "out", logs / "err", true);
  ASSERT_TRUE(child.started());
  while (failed_on_the_way_back() < 20 && child.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::uint64_t failed = FailedDriveReads();
  ASSERT_GE(failed_on_the_way_back(), 20u) << "the carver ended before going back";
  child.Interrupt();

  EXPECT_EQ(child.Wait(), 130) << ReadOutput(logs / "err");
  // The reads under way while Ctrl-C reached the program (under Wine it comes
  // on a thread of its own), then none: the budget left would be hundreds.
  EXPECT_LE(FailedDriveReads(), failed + 10);
  EXPECT_EQ(ReadOutput(logs / "out").rfind("velmora-carve: stopped; ", 0), 0u)
      << ReadOutput(logs / "out");
  ExpectThePlantedPicturesIn(destination);
}

// A file system that lets the kernel cache its files (as most do) answers a
// failing card through the page cache: a read fails for the whole page
// around a bad sector, and the cache reads ahead. From the first failure on
// the carver reads past the cache, so what counts as failed is the sector
// that is.
TEST_F(CarveFaultyDrive, ThroughThePageCacheABadSectorCountsAsOneSector) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine reads the drive through the page cache; Windows reads a raw device past "
                  "any cache";
#else
  const std::uint64_t lead = 4u << 20;
  const Bytes card = CameraCardAfter(lead);
  const std::uint64_t bad = (2u << 20) + 3 * 512;
  SetFaultyCard(card, "bad " + std::to_string(bad) + " 512\npage-cache\n");
  const fs::path destination = scratch_.path() / "cached";

  const Finished run = Carve(destination);

  ExpectOnlyTheBadSectorToldAndThePicturesBack(run, bad, destination);
  EXPECT_LE(FailedDriveReads(), 8u);
#endif
}

#ifndef _WIN32
// The faulty card as a Linux block device: a read-only loop device over the
// FUSE file, detached at the end.
class LoopDevice {
 public:
  LoopDevice(const fs::path& file, const fs::path& logs) {
    const Finished attach = RunToEnd("/usr/sbin/losetup", {"-r", "-f", "--show", file}, logs);
    if (attach.exit_code != 0) {
      why_not_ = "no loop device: " + attach.errors;
      return;
    }
    device_ = attach.output.substr(0, attach.output.find('\n'));
    logs_ = logs;
  }
  ~LoopDevice() {
    if (!device_.empty()) RunToEnd("/usr/sbin/losetup", {"-d", device_}, logs_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const fs::path& device() const { return device_; }
  const std::string& why_not() const { return why_not_; }

 private:
  fs::path device_;
  fs::path logs_;
  std::string why_not_;
};

// Through a block device's page cache a bad sector fails every read of the
// pages read ahead around it: hundreds of failed reads, and a quarter of a
// MiB counted unreadable. Read as data-rescue tools read it, past the cache,
// it costs a few failed reads and counts as the one sector it is.
TEST_F(CarveFaultyDrive, OnALinuxBlockDeviceABadSectorCountsAsOneSector) {
  const std::uint64_t lead = 4u << 20;
  const Bytes card = CameraCardAfter(lead);
  const std::uint64_t bad = (2u << 20) + 3 * 512;
  SetFaultyCard(card, "bad " + std::to_string(bad) + " 512\n");
  const fs::path logs = scratch_.path() / "logs-loop";
  fs::create_directories(logs);
  const LoopDevice loop(FaultyCardFile(), logs);
  if (loop.device().empty()) GTEST_SKIP() << loop.why_not();
  SetFaultyCard(card, "bad " + std::to_string(bad) + " 512\n");  // the log from here on
  const fs::path destination = scratch_.path() / "from-the-device";

  const Finished run = RunToEnd(kCarver, {loop.device(), destination}, logs);

  ExpectOnlyTheBadSectorToldAndThePicturesBack(run, bad, destination);
  EXPECT_LE(FailedDriveReads(), 4u);
}
#endif

TEST_F(CarveFaultyDrive, ACardPulledOutEndsTheScanWhereReadingStoppedAndIsNoSuccess) {
  // The camera card, then zeros to 24 MiB: the first large read gives its
  // pictures before anything fails.
  const std::uint64_t stretch = 8u << 20;
  struct Case {
    const char* why;
    std::string faults;
  };
  const Case cases[] = {
      {"the card says it is gone", "gone " + std::to_string(12u << 20) + "\n"},
      // Every read fails as a bad sector does once the card is out; only
      // reading again a sector read before tells.
      {"pulled out in a bad stretch",
       "bad " + std::to_string(stretch) + " " + std::to_string(12u << 20) + "\npulled-after 3\n"},
  };
  int run_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetFaultyCard(CameraCardIn(24u << 20), c.faults);
    const fs::path destination = scratch_.path() / ("pulled" + std::to_string(++run_number));

    const Finished run = Carve(destination);

    EXPECT_EQ(run.exit_code, 1);
    const std::vector<DriveRead> reads = FaultyDriveReads();
    const auto first_failed =
        std::find_if(reads.begin(), reads.end(), [](const DriveRead& read) { return !read.ok; });
    ASSERT_NE(first_failed, reads.end());
    std::uint64_t failed = 0;
    std::vector<std::uint64_t> failed_at;
    for (const DriveRead& read : reads) {
      if (read.ok) continue;
      ++failed;
      failed_at.push_back(read.offset);
    }
    // The check that the card is still there comes after the first failure
    // and every 16th in a row.
    EXPECT_LE(failed, 3u + RescueOptions().gone_check_every + 1);
    const std::string stopped = "velmora-carve: reading " + kDrive.u8string() + " stopped at byte ";
    ASSERT_EQ(run.errors.substr(0, stopped.size()), stopped) << run.errors;
    const std::uint64_t at = std::strtoull(run.errors.c_str() + stopped.size(), nullptr, 10);
    // Where a read failed: the one that met the card gone, or after which it was.
    EXPECT_NE(std::find(failed_at.begin(), failed_at.end(), at), failed_at.end()) << at;
    EXPECT_EQ(run.errors.substr(run.errors.find(':', stopped.size())),
              ": the drive is gone or nothing more can be read; the rest was not scanned\n");
    std::vector<std::string> names;
    for (const Planted& picture : planted_) names.push_back(picture.name);
    ASSERT_EQ(FileNamesIn(destination), names) << run.output;
    for (const Planted& picture : planted_) {
      EXPECT_TRUE(ReadWholeFile(destination / picture.name) == picture.bytes) << picture.name;
    }
  }
}

}  // namespace

namespace {

TEST_F(CarveFaultyDrive, RefusesADestinationOnTheDriveBeingRead) {
#ifndef _WIN32
  GTEST_SKIP() << "drive letters are Windows'; on Linux a loop mount shows it (CarveCli)";
#else
  SetFaultyCard(card_);
  struct Case {
    fs::path destination;
    std::string shown;
  };
  const Case cases[] = {
      {"F:\\recovered", "F:\\recovered"},
      {"f:/recovered/", "f:/recovered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Finished run = Carve(c.destination);
    EXPECT_EQ(run.exit_code, 2);
    const std::string message =
        "velmora-carve: " + c.shown +
        " lies on the drive being read, \\\\.\\F:: writing there could "
        "overwrite the deleted pictures; choose a folder on another drive\n";
    EXPECT_EQ(run.errors.substr(0, message.size()), message);
  }
#endif
}

}  // namespace
