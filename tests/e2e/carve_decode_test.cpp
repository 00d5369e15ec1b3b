// velmora-carve --decode on drives made by the file systems' own tools: the
// photos split by the file system come back byte for byte, the damaged one
// only as its intact part, and djpeg decodes every picture written without a
// word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/test_support.h"

namespace {

const fs::path kCarver = fs::path(VELMORA_CARVE_PROGRAM);
const fs::path kCards = fs::path(VELMORA_FRAGMENTED_CARDS_DIR);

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

// The truth: each photo's bytes by name, and how it lay on which drive.
struct Photo {
  Bytes bytes;
  std::string drive;
  std::string layout;  // intact, damaged, split2, split3 (or split on ext2)
};

std::map<std::string, Photo> ReadTruth() {
  std::map<std::string, Photo> photos;
  std::ifstream in(kCards / "truth" / "layout");
  std::string name, drive, layout;
  while (in >> name >> drive >> layout) {
    photos[name] = Photo{ReadWholeFile(kCards / "truth" / (name + ".jpg")), drive, layout};
  }
  return photos;
}

TEST(CarveDecode, SplitPhotosComeBackWholeAndNothingFalseIsCalledWhole) {
  const std::map<std::string, Photo> truth = ReadTruth();
  ASSERT_FALSE(truth.empty());
  struct Case {
    const char* drive;
    int least_joined;  // photos in pieces that come back byte for byte
  };
  for (const Case& c : {Case{"fat32", 2}, Case{"ext2", 4}, Case{"ntfs", 1}}) {
    SCOPED_TRACE(c.drive);
    // The NTFS drive needs FUSE to be made; the fixture leaves it out without.
    if (!fs::exists(kCards / (std::string(c.drive) + ".img"))) continue;
    ScratchFolder scratch;
    const fs::path out = scratch.path() / "out";
    const fs::path report = scratch.path() / "report.csv";
    const Finished run = RunToEnd(
        kCarver, {"--decode", "--report", report, kCards / (std::string(c.drive) + ".img"), out},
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

// The damaged photo's intact rows are a picture of their own: the top of
// the photo, as djpeg decodes the original, row for row.
TEST(CarveDecode, ThePartialPictureShowsTheTopRowsOfThePhoto) {
  ScratchFolder scratch;
  const fs::path out = scratch.path() / "out";
  const fs::path report = scratch.path() / "report.csv";
  const Finished run = RunToEnd(kCarver, {"--decode", "--report", report, kCards / "fat32.img", out},
                                scratch.path());
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  int partial = 0;
  for (const Row& row : ReadReport(report)) {
    if (row.status != "partial") continue;
    ++partial;
    const fs::path part = scratch.path() / "part.pgm";
    const fs::path whole = scratch.path() / "whole.pgm";
    const std::string original = (kCards / "truth" / "fat-a7.jpg").string();
    ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile '" + part.string() + "' '" +
                           (out / row.file).string() + "'").c_str()),
              0);
    ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile '" + whole.string() + "' '" +
                           original + "'").c_str()),
              0);
    // Both are "P5 W H 255" then rows; the part's rows begin the whole's.
    const Bytes part_bytes = ReadWholeFile(part);
    const Bytes whole_bytes = ReadWholeFile(whole);
    int width = 0, part_height = 0, whole_width = 0, whole_height = 0;
    std::sscanf(reinterpret_cast<const char*>(part_bytes.data()), "P5 %d %d", &width, &part_height);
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
    const Bytes whole_pixels(whole_bytes.end() - static_cast<std::ptrdiff_t>(width) * whole_height,
                             whole_bytes.end());
    EXPECT_TRUE(std::equal(part_pixels.begin(), part_pixels.begin() + static_cast<std::ptrdiff_t>(compared),
                           whole_pixels.begin()));
  }
  EXPECT_EQ(partial, 1);
}

}  // namespace
