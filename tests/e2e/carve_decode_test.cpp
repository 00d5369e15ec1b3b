// velmora-carve --decode on drives made by the file systems' own tools: the
// photos split by the file system come back byte for byte, the damaged one
// only as its intact part, and djpeg decodes every picture written without a
// word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/test_support.h"

namespace {

const fs::path kCarver = fs::path(VELMORA_CARVE_PROGRAM);
const fs::path kCards = fs::path(VELMORA_FRAGMENTED_CARDS_DIR);
// The drives of camera-sized photos, where the build makes them.
#ifdef VELMORA_LARGE_PHOTO_CARDS_DIR
const fs::path kLargeCards = fs::path(VELMORA_LARGE_PHOTO_CARDS_DIR);
#else
const fs::path kLargeCards;
#endif

struct Row {
  std::string file;
  std::string status;
  std::string fragments;
};

// The report's rows: file is the first column, status, decoded and
// fragments the last three (no other column of these photos holds a comma).
std::vector<Row> ReadReport(const fs::path& csv) {
  std::ifstream in(csv);
  std::vector<Row> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    if (fields.size() < 4) continue;
    rows.push_back(Row{fields[0], fields[fields.size() - 3], fields.back()});
  }
  return rows;
}

// The truth of one set of drives: each photo's bytes by name, and how it
// lay on which drive.
struct Photo {
  Bytes bytes;
  std::string drive;
  std::string layout;  // intact, damaged, split2, split3 (or split on ext2)
};

std::map<std::string, Photo> ReadTruth(const fs::path& cards) {
  std::map<std::string, Photo> photos;
  std::ifstream in(cards / "truth" / "layout");
  std::string name, drive, layout;
  while (in >> name >> drive >> layout) {
    photos[name] = Photo{ReadWholeFile(cards / "truth" / (name + ".jpg")), drive, layout};
  }
  return photos;
}

struct DriveCase {
  const char* drive;
  int least_joined;  // photos in pieces that come back byte for byte
};

// velmora-carve --decode on each drive of `cards`: every picture it writes
// decodes in djpeg without a word; every one called complete or joined is
// a photo byte for byte, never a damaged one; every photo in one piece
// comes back complete, every photo in pieces joined.
void CheckDrives(const fs::path& cards, std::initializer_list<DriveCase> drives) {
  const std::map<std::string, Photo> truth = ReadTruth(cards);
  ASSERT_FALSE(truth.empty());
  for (const DriveCase& c : drives) {
    SCOPED_TRACE(c.drive);
    // Drives that need FUSE or a loop device to be made are left out
    // without them; the fixture says why.
    if (!fs::exists(cards / (std::string(c.drive) + ".img"))) {
      const Bytes why =
          fs::exists(cards / "left-out") ? ReadWholeFile(cards / "left-out") : Bytes{};
      std::cout << c.drive << ".img left out: " << std::string(why.begin(), why.end()) << "\n";
      continue;
    }
    ScratchFolder scratch;
    const fs::path out = scratch.path() / "out";
    const fs::path report = scratch.path() / "report.csv";
    const Finished run = RunToEnd(
        kCarver, {"--decode", "--report", report, cards / (std::string(c.drive) + ".img"), out},
        scratch.path());
    ASSERT_EQ(run.exit_code, 0) << run.errors;

    std::map<std::string, std::string> status_of_photo;  // photo name -> status
    int joined = 0;
    for (const Row& row : ReadReport(report)) {
      SCOPED_TRACE(row.file);
      const fs::path file = out / row.file;
      EXPECT_TRUE(DjpegClean(file)) << "djpeg complains about a written picture";
      const bool partial_name = row.file.find("_partial") != std::string::npos;
      EXPECT_EQ(partial_name, row.status == "partial");
      const Bytes bytes = ReadWholeFile(file);
      std::string same;
      for (const auto& [name, photo] : truth) {
        if (photo.bytes == bytes) same = name;
      }
      if (row.status == "complete" || row.status == "joined") {
        ASSERT_FALSE(same.empty()) << "called " << row.status << " but no photo has its bytes";
        EXPECT_NE(truth.at(same).layout, "damaged");
        status_of_photo[same] = row.status;
        if (row.status == "joined") {
          ++joined;
          EXPECT_NE(row.fragments.find(' '), std::string::npos) << "two fragments listed";
        }
      }
    }
    EXPECT_GE(joined, c.least_joined);
    for (const auto& [name, photo] : truth) {
      if (photo.drive != c.drive) continue;
      SCOPED_TRACE(name);
      if (photo.layout == "intact") {
        EXPECT_EQ(status_of_photo[name], "complete");
      } else if (photo.layout.rfind("split", 0) == 0) {
        EXPECT_EQ(status_of_photo[name], "joined");
      } else if (photo.layout == "damaged") {
        EXPECT_EQ(status_of_photo.count(name), 0u) << "a damaged photo came back as whole";
      }
    }
    EXPECT_NE(run.output.find(" joined, "), std::string::npos) << run.output;
  }
}

TEST(CarveDecode, SplitPhotosComeBackWholeAndNothingFalseIsCalledWhole) {
  CheckDrives(kCards, {{"fat32", 2}, {"ext2", 4}, {"ntfs", 1}});
}

// Photos of 5 to 12 megapixels: on ext3 every one is split by its indirect
// block and those past 4 MiB by the double indirect too (one of them
// progressive); on ext2 of 1 KiB blocks each lies in 8 to 12 pieces; on FAT32
// one lies in three pieces; on NTFS the rest of two lies 15 MB before their
// start; on a FAT32 card five progressive photos broke inside chosen scans
// (the luminance's high band, a chrominance's band with restarts, the
// luminance's first refinement, its last with restarts, the DC refinement).
TEST(CarveDecode, CameraSizedPhotosInPiecesComeBackWhole) {
  if (kLargeCards.empty()) GTEST_SKIP() << "the large drives are left to the optimised build";
  CheckDrives(
      kLargeCards,
      {{"fat32", 1}, {"ext3", 5}, {"ext2", 2}, {"ntfs", 2}, {"exfat", 1}, {"progressive", 5}});
}

// The damaged photo's intact rows are a picture of their own: the top of
// the photo, as djpeg decodes the original, row for row.
TEST(CarveDecode, ThePartialPictureShowsTheTopRowsOfThePhoto) {
  struct Case {
    fs::path cards;
    const char* damaged;  // the photo that another file's data lands on
  };
  for (const Case& c : {Case{kCards, "fat-a7"}, Case{kLargeCards, "fat-a3"}}) {
    SCOPED_TRACE(c.damaged);
    if (c.cards.empty()) continue;  // the large drives, where the build makes them
    ScratchFolder scratch;
    const fs::path out = scratch.path() / "out";
    const fs::path report = scratch.path() / "report.csv";
    const Finished run = RunToEnd(
        kCarver, {"--decode", "--report", report, c.cards / "fat32.img", out}, scratch.path());
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    int partial = 0;
    for (const Row& row : ReadReport(report)) {
      if (row.status != "partial") continue;
      ++partial;
      const fs::path part = scratch.path() / "part.pgm";
      const fs::path whole = scratch.path() / "whole.pgm";
      const std::string original = (c.cards / "truth" / (std::string(c.damaged) + ".jpg")).string();
      ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile '" + part.string() + "' '" +
                             (out / row.file).string() + "'")
                                .c_str()),
                0);
      ASSERT_EQ(
          std::system(("djpeg -grayscale -pnm -outfile '" + whole.string() + "' '" + original + "'")
                          .c_str()),
          0);
      // Both are "P5 W H 255" then rows; the part's rows begin the whole's.
      const Bytes part_bytes = ReadWholeFile(part);
      const Bytes whole_bytes = ReadWholeFile(whole);
      int width = 0, part_height = 0, whole_width = 0, whole_height = 0;
      std::sscanf(reinterpret_cast<const char*>(part_bytes.data()), "P5 %d %d", &width,
                  &part_height);
      std::sscanf(reinterpret_cast<const char*>(whole_bytes.data()), "P5 %d %d", &whole_width,
                  &whole_height);
      EXPECT_EQ(width, whole_width);
      EXPECT_GT(part_height, 0);
      EXPECT_LT(part_height, whole_height);
      // The last row of a partial picture is smoothed with what the decoder
      // takes for the next; compare the rows above it.
      const std::size_t compared = static_cast<std::size_t>(width) * (part_height - 8);
      const Bytes part_pixels(part_bytes.end() - static_cast<std::ptrdiff_t>(width) * part_height,
                              part_bytes.end());
      const Bytes whole_pixels(
          whole_bytes.end() - static_cast<std::ptrdiff_t>(width) * whole_height, whole_bytes.end());
      EXPECT_TRUE(std::equal(part_pixels.begin(),
                             part_pixels.begin() + static_cast<std::ptrdiff_t>(compared),
                             whole_pixels.begin()));
    }
    EXPECT_EQ(partial, 1);
  }
}

}  // namespace
