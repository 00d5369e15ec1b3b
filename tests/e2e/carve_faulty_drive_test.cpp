// velmora-carve on a failing card: the faulty drive (a FUSE file whose reads
// fail where the test says) read as a file natively and as the raw device
// \\.\F: under Wine, so the faults arrive through the real system calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

class CarveFaultyDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FaultyDriveUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  Finished Carve(const fs::path& destination) {
    const fs::path logs = scratch_.path() / ("logs-" + destination.filename().string());
    fs::create_directories(logs);
    return RunToEnd(kCarver, {kDrive, destination}, logs);
  }

  ScratchFolder scratch_;
  const Bytes card_ = ReadWholeFile(kCameraCard / "camera-card.img");
  const std::vector<Planted> planted_ = PlantedPictures();
};

TEST_F(CarveFaultyDrive, UnreadableSectorsCountAsZerosAndTheScanGoesOnToTheEnd) {
  ASSERT_EQ(planted_.size(), 6u);
  const std::uint64_t crossed = planted_[2].offset;  // a 4 KiB region inside this picture
  const std::uint64_t bad_start = (crossed + 2048 + 511) / 512 * 512;
  const std::uint64_t gap = planted_[2].offset - 1024;  // two sectors between two pictures
  ASSERT_GE(gap, planted_[1].offset + planted_[1].bytes.size()) << "the card's layout changed";
  struct Case {
    const char* why;
    std::string faults;
    std::string summary_end;
    int damaged;  // index of the picture crossing the bad region, or -1
  };
  const Case cases[] = {
      {"between two pictures", "bad " + std::to_string(gap) + " 1024\n",
       "; 2 unreadable sectors counted as zeros, the first at byte " + std::to_string(gap) +
           ", the last at byte " + std::to_string(gap + 512) + "\n",
       -1},
      {"inside a picture", "bad " + std::to_string(bad_start) + " 4096\n",
       "; 8 unreadable sectors counted as zeros, the first at byte " + std::to_string(bad_start) +
           ", the last at byte " + std::to_string(bad_start + 3584) + "\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SetFaultyCard(card_, c.faults);
    const fs::path destination = scratch_.path() / (c.damaged < 0 ? "between" : "inside");

    const Finished run = Carve(destination);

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
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(bad_start - planted_[i].offset),
                    4096, 0);
      }
      EXPECT_TRUE(ReadWholeFile(destination / planted_[i].name) == expected)
          << planted_[i].name << " differs";
    }
  }
}

TEST_F(CarveFaultyDrive, ALongDeadStretchCostsFewReadsAndThePicturesAfterItComeBack) {
  // 16 MiB, dead from 1 MiB to 13 MiB; the camera card's pictures after it.
  const std::size_t lead = 14u << 20;
  Bytes card(lead + card_.size(), 0);
  std::copy(card_.begin(), card_.end(), card.begin() + static_cast<std::ptrdiff_t>(lead));
  SetFaultyCard(card, "bad " + std::to_string(1u << 20) + " " + std::to_string(12u << 20) + "\n");
  const fs::path destination = scratch_.path() / "after";

  const Finished run = Carve(destination);

  EXPECT_EQ(run.exit_code, 3) << run.errors;
  std::size_t failed = 0;
  for (const DriveRead& read : FaultyDriveReads()) failed += read.ok ? 0 : 1;
  EXPECT_LE(failed, 64u) << "reads that failed in a dead stretch of 24576 sectors";
  ASSERT_EQ(FileNamesIn(destination).size(), planted_.size()) << run.output;
  for (std::size_t i = 0; i < planted_.size(); ++i) {
    EXPECT_TRUE(ReadWholeFile(destination / planted_[i].name) == planted_[i].bytes)
        << planted_[i].name << " differs";
  }
  // The halving back finds the stretch's end to the sector.
  const std::string summary_end =
      "; 24576 unreadable sectors counted as zeros, the first at byte 1048576, the last at byte " +
      std::to_string((13u << 20) - 512) + "\n";
  ASSERT_GE(run.output.size(), summary_end.size());
  EXPECT_EQ(run.output.substr(run.output.size() - summary_end.size()), summary_end);
  std::printf("%zu failed reads in the dead stretch\n", failed);
}

TEST_F(CarveFaultyDrive, ACardPulledOutEndsTheScanWithTheByteWhereReadingStopped) {
  const std::uint64_t gone = planted_[4].offset + 1000;  // inside the fifth picture
  SetFaultyCard(card_, "gone " + std::to_string(gone) + "\n");
  const fs::path destination = scratch_.path() / "pulled";

  const Finished run = Carve(destination);

  EXPECT_EQ(run.exit_code, 1);
  const std::uint64_t stopped = gone / 512 * 512;  // the first sector that failed
  EXPECT_EQ(run.errors, "velmora-carve: reading " + kDrive.u8string() + " stopped at byte " +
                            std::to_string(stopped) +
                            ": the drive is gone or nothing more can be read; the rest was not "
                            "scanned\n");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 4; ++i) names.push_back(planted_[i].name);
  ASSERT_EQ(FileNamesIn(destination), names) << run.output;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(ReadWholeFile(destination / planted_[i].name) == planted_[i].bytes);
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
