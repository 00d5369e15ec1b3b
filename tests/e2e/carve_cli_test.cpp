// velmora-carve run as a user runs it: the built program as a child process on
// real image files, judged by its exit code, its output and the files it
// leaves behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/report_csv.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using Names = std::vector<std::string>;

// make_preferred gives the path the platform's own separators: backslashes on Windows, no change
// elsewhere.
const fs::path kCarver = fs::path(VELMORA_CARVE_PROGRAM).make_preferred();

// Expected messages are built from this because the child's output is compared as UTF-8 bytes. On
// Windows path.string() would go through the narrow code page instead, and a name such as the one
// with Japanese characters below would not match.
std::string Utf8(const fs::path& path) { return path.u8string(); }

std::string Megabytes(std::uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// A card image: pictures among random and zero filler, laid out step by step.
class ImageBuilder {
 public:
  // Each draw gives 32 bits, of which the low eight are kept. Draws continue from one call to the
  // next, so changing a count shifts the filler of all later calls on the same builder.
  ImageBuilder& Random(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes_.push_back(static_cast<std::uint8_t>(random_()));
    return *this;
  }
  // resize only appends here: the new bytes get the value 0 and those already laid out stay as
  // they are.
  ImageBuilder& Zeros(std::size_t count) {
    bytes_.resize(bytes_.size() + count, 0);
    return *this;
  }
  // Random bytes up to the next 512-byte boundary, where the scan looks.
  ImageBuilder& ToBoundary() { return Random((512 - bytes_.size() % 512) % 512); }
  // The picture starts wherever the image ends at that moment, so a picture the scan should find
  // needs ToBoundary right before it. After Random(3000), for example, ToBoundary adds 72 bytes
  // and the picture starts at 3072, which is 6 * 512.
  ImageBuilder& Put(const Bytes& picture) {
    bytes_.insert(bytes_.end(), picture.begin(), picture.end());
    return *this;
  }
  // A reference into the builder, not a copy: it follows later additions and ends with the
  // builder.
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  // The fixed seed makes the filler the same on each run. The standard defines this generator's
  // sequence, so the Windows build gets the same bytes too, and a chance JPEG marker in the filler
  // would show up everywhere or nowhere.
  std::mt19937 random_{20240611};
};

// Each test gets a new object of this class, so its own scratch folder and a run counter starting
// at 0. Tests lay out an image, run the real program through Carve and then compare exit code,
// both output streams and the files left. The static checks are void functions: a failed ASSERT in
// one leaves that check only, and the test goes on.
class CarveCli : public ::testing::Test {
 protected:
  // Runs the carver; its stdout and stderr land in a folder of their own, so
  // they never show up among the pictures.
  Finished Carve(const std::vector<fs::path>& arguments) {
    // The counter goes up before it is used, so the first run logs to run1 and the next to run2.
    // Without it several runs in one test would share their output files.
    const fs::path logs = scratch_.path() / ("run" + std::to_string(++runs_));
    fs::create_directories(logs);
    return RunToEnd(kCarver, arguments, logs);
  }

  // There is one card.img per test: a second call writes to the same path, so the image of an
  // earlier call is no longer there to compare with.
  fs::path WriteImage(const Bytes& bytes) {
    const fs::path image = In("card.img");
    WriteWholeFile(image, bytes);
    return image;
  }

  fs::path In(const fs::path& name) const { return scratch_.path() / name; }

  // An output on the drive being read: exit status 2 and one message that
  // names it, before anything is written.
  static void ExpectRefused(const Finished& run, const fs::path& refused,
                            const std::string& image_text, const std::string& where) {
    // Status 2 is shared with wrong usage and differs from the 1 of a run that failed, so this
    // also tells a refusal from a failed write.
    EXPECT_EQ(run.exit_code, 2);
    const std::string message = "velmora-carve: " + Utf8(refused) + " lies " + where + ", " +
                                image_text +
                                ": writing there could overwrite the deleted pictures; choose a "
                                "folder on another drive\n";
    // Only the start of stderr is compared, so further text may follow the message. substr from 0
    // does not throw on a shorter string; an empty stderr is simply a mismatch.
    EXPECT_EQ(run.errors.substr(0, message.size()), message);
    EXPECT_EQ(run.output, "");
  }

  // The closing line, whose time varies; `skipped` is the filters' part.
  static void ExpectSummary(const std::string& output, const std::string& pictures,
                            const fs::path& destination, std::uintmax_t scanned,
                            const std::string& skipped = "") {
    // Everything up to the elapsed time is known beforehand and compared literally, so the picture
    // count, the destination's spelling and the number of bytes scanned are all checked here.
    const std::string start = "velmora-carve: " + pictures + " written to " + Utf8(destination) +
                              skipped + " (scanned " + Megabytes(scanned) + " in ";
    // This has to be an ASSERT: the next check takes the output from start.size() on, and substr
    // throws when the string is shorter than that.
    ASSERT_EQ(output.substr(0, start.size()), start) << output;
    // regex_match must consume the whole rest, such as "0.3 s)" and a newline. A further clause,
    // for instance on unreadable sectors, therefore fails the check; a test that expects one has
    // to cut it off first.
    EXPECT_TRUE(std::regex_match(output.substr(start.size()), std::regex(R"([0-9]+\.[0-9] s\)\n)")))
        << output;
  }

  // Outlives the locals of a test body, so a mount released by a local's destructor is gone before
  // this folder is cleaned up.
  ScratchFolder scratch_;
  int runs_ = 0;
};

// The camera card: camera-like pictures with Exif blocks, and the report rows
// exiftool read back from the pictures planted on it (make-camera-card).
const fs::path kCameraCard = fs::path(VELMORA_CAMERA_CARD_DIR).make_preferred();

// Columns of the report, by name.
enum Column { kFile, kOffset, kSector, kLength, kWidth, kHeight, kUnreadable = 11 };

// A report's rows without its header; throws (failing the test) on a row
// of another width.
std::vector<CsvRow> ReportRows(const fs::path& report) {
  // The header is still among the rows at this point and goes through the width check like the
  // others.
  std::vector<CsvRow> rows = ParseCsv(ReadText(report));
  for (const CsvRow& row : rows) {
    // Twelve columns make kUnreadable, index 11, the last one. Past this check a row can be
    // indexed with each value of Column without a range test.
    if (row.size() != 12) throw std::runtime_error("a row of " + std::to_string(row.size()));
  }
  // Dropping the header makes index 0 the first picture. The test for empty is needed because
  // erasing begin() of an empty vector is undefined.
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// Row i describes the i-th picture found when nothing is filtered out; the tests below pair rows
// with written files by that index. The file is parsed again on each call.
std::vector<CsvRow> ExpectedRows() { return ReportRows(kCameraCard / "expected-report.csv"); }

// A field without digits gives 0. Where long has 32 bits a value above 2147483647 comes back as
// that limit, so this suits the small camera card and not offsets on the multi-gigabyte images.
long Number(const std::string& field) { return std::strtol(field.c_str(), nullptr, 10); }

// Six pictures are planted and five expected: the thumbnail is put 100 bytes past a boundary,
// where the scan does not look. The others cover different codings and different gaps before a
// picture.
TEST_F(CarveCli, WritesEveryAlignedPictureByteForByteAndLeavesTheImageAsItWas) {
  const Bytes baseline = LoadFixture("baseline.jpg");
  const Bytes progressive = LoadFixture("progressive.jpg");
  const Bytes restart = LoadFixture("restart.jpg");
  const Bytes large = LoadFixture("large.jpg");
  const Bytes optimized = LoadFixture("optimized.jpg");
  ImageBuilder image;
  image.Random(3000).ToBoundary().Put(baseline);
  image.Random(777).ToBoundary().Put(progressive);
  image.Zeros(64 << 10).ToBoundary().Random(100).Put(LoadFixture("thumb.jpg"));  // off the steps
  image.Random(2000).ToBoundary().Put(restart);
  image.Zeros(1 << 20).ToBoundary().Put(large);
  image.ToBoundary().Put(optimized);  // in the step right after a picture's end
  image.Random(300);                  // an end between two steps
  const fs::path image_path = WriteImage(image.bytes());
  const fs::path destination = In("recovered");

  const Finished run = Carve({image_path, destination});

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.errors, "") << "no progress line where stderr is no terminal";
  // The scanned size is that of the whole image, so the 300 bytes after the last picture, which
  // end in a partial sector, have to be counted as well.
  ExpectSummary(run.output, "5 pictures", destination, image.bytes().size());
  const Names names = {"MyRestored_0001.jpg", "MyRestored_0002.jpg", "MyRestored_0003.jpg",
                       "MyRestored_0004.jpg", "MyRestored_0005.jpg"};
  // In the order of planting, which is the order of the offsets and so of the numbers in the file
  // names. Pointers spare a copy of each picture.
  const std::vector<const Bytes*> expected = {&baseline, &progressive, &restart, &large,
                                              &optimized};
  // The whole list is compared, so an extra file fails as much as a missing one. As an ASSERT it
  // also keeps the loop below from reading files that are not there.
  ASSERT_EQ(FileNamesIn(destination), names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(ReadWholeFile(destination / names[i]) == *expected[i]) << names[i] << " differs";
  }
  EXPECT_EQ(fs::file_size(image_path), image.bytes().size());
  EXPECT_TRUE(ReadWholeFile(image_path) == image.bytes()) << "the image was changed";
}

// A card larger than 4 GiB, as every card sold today: the pictures past 4 GiB
// come out whole also where size_t and long are 32 bits.
TEST_F(CarveCli, PicturesPast4GiBOfALargeImageAreWrittenByteForByte) {
  // The cast comes before the shift, as shifting a 32-bit int by 32 is undefined. The picture
  // placed 1024 bytes below this point is still on a 512-byte step, and its 3000 bytes end 1976
  // bytes above it.
  const std::uint64_t four_gib = std::uint64_t{1} << 32;
  const Bytes across = JpegOfLength(3000);  // starts before 4 GiB and ends past it
  const Bytes baseline = LoadFixture("baseline.jpg");
  const Bytes thumb = LoadFixture("thumb.jpg");
  const fs::path image_path = WriteImage(LoadFixture("progressive.jpg"));
  // Sparse: the gaps read as zeros and take no disk.
  WriteAt(image_path, four_gib - 1024, across);
  WriteAt(image_path, four_gib + (1u << 20), baseline);
  // 2560 bytes past a whole MiB, still a multiple of 512, so the picture lies on a step of the
  // scan.
  WriteAt(image_path, four_gib + (96u << 20) + 512 * 5, thumb);
  // Taken after the last WriteAt, because each of them makes the file longer; the end of the last
  // picture is the end of the image.
  const std::uintmax_t image_size = fs::file_size(image_path);
  const fs::path destination = In("recovered");

  const Finished run = Carve({image_path, destination});

  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  ExpectSummary(run.output, "4 pictures", destination, image_size);
  ASSERT_EQ(FileNamesIn(destination), (Names{"MyRestored_0001.jpg", "MyRestored_0002.jpg",
                                             "MyRestored_0003.jpg", "MyRestored_0004.jpg"}));
  EXPECT_TRUE(ReadWholeFile(destination / "MyRestored_0002.jpg") == across);
  EXPECT_TRUE(ReadWholeFile(destination / "MyRestored_0003.jpg") == baseline);
  EXPECT_TRUE(ReadWholeFile(destination / "MyRestored_0004.jpg") == thumb);
  EXPECT_EQ(fs::file_size(image_path), image_size);
}

// Each format gets its own destination and report: an existing report would stop the run, and a
// used destination would shift the numbers in the names.
TEST_F(CarveCli, ReportListsEachPictureAsExiftoolReadsItFromThePlantedStreams) {
  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    const fs::path destination = In(std::string("recovered-") + format);
    const fs::path report = In(std::string("report.") + format);

    const Finished run = Carve({"--report", report, kCameraCard / "camera-card.img", destination});

    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // The report is compared as one text, so column order, quoting, line ends and the order of the
    // pictures all count.
    const std::string expected = ReadText(kCameraCard / (std::string("expected-report.") + format));
    EXPECT_EQ(ReadText(report), expected);
    // The names come from the CSV rows in both rounds: the format of the report must not influence
    // which pictures are written or what they are called.
    Names names;
    for (const CsvRow& row : ExpectedRows()) names.push_back(row[kFile]);
    ASSERT_EQ(FileNamesIn(destination), names);
    for (const std::string& name : names) {
      EXPECT_TRUE(ReadWholeFile(destination / name) ==
                  ReadWholeFile(kCameraCard / "expected" / name))
          << name << " differs";
    }
  }
  // Pins the column order that the Column values rely on. A column added or moved in the report
  // has to be carried over to that enum and to the width check in ReportRows.
  const std::vector<CsvRow> header = ParseCsv(ReadText(kCameraCard / "expected-report.csv"));
  EXPECT_EQ(header[0], (CsvRow{"file", "offset", "sector", "length", "width", "height", "coding",
                               "taken", "make", "model", "orientation", "unreadable"}));
}

// An image copied from a failing card, with the mapfile of that copy: what
// the map does not mark as rescued ('+') reads as unreadable, as on the card.
TEST_F(CarveCli, AnImageMapMakesWhatItDoesNotMarkRescuedUnreadable) {
  const fs::path card = kCameraCard / "camera-card.img";
  const std::uint64_t size = fs::file_size(card);
  const std::vector<CsvRow> rows = ExpectedRows();
  // The test damages the third picture, rows[2], so the count has to be certain before that row is
  // read.
  ASSERT_EQ(rows.size(), 6u);
  const std::uint64_t crossed = static_cast<std::uint64_t>(Number(rows[2][kOffset]));
  // Rounds up to a whole sector. With the picture at 10240, say, (10240 + 2048 + 511) / 512 is 24,
  // and 24 * 512 = 12288. An offset that lies on a step thus gives exactly 2048 bytes of picture
  // before the gap.
  const std::uint64_t bad = (crossed + 2048 + 511) / 512 * 512;  // 4 KiB inside the third picture
  // At least eight digits, more when the value needs them. The cast to long long keeps 64-bit
  // values whole where long has 32 bits; 24 characters hold the prefix, 16 digits and the final
  // zero.
  auto hex = [](std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return std::string(text);
  };
  // As ddrescue writes one: comments, the status line, then the blocks.
  const std::string map = "# Mapfile. Created by GNU ddrescue version 1.27\n"
                          "# current_pos  current_status  current_pass\n" +
                          hex(bad) + "     +               1\n" +
                          "#      pos        size  status\n" + hex(0) + "  " + hex(bad) + "  +\n" +
                          hex(bad) + "  " + hex(4096) + "  -\n" + hex(bad + 4096) + "  " +
                          hex(size - bad - 4096) + "  +\n";
  // The three blocks have to meet exactly: 0 to bad, 4096 bytes from bad, then the rest up to the
  // card's size. A gap between them would get the map rejected, as the end of this test shows.
  const fs::path map_path = In("card.map");
  WriteWholeFile(map_path, Bytes(map.begin(), map.end()));
  const fs::path destination = In("recovered");
  const fs::path report = In("report.csv");

  const Finished run = Carve({"--image-map", map_path, "--report", report, card, destination});

  // A finished scan that met unreadable sectors has a status of its own, neither 0 nor the 1 of a
  // failure, and it is reported on stdout while stderr stays empty.
  EXPECT_EQ(run.exit_code, 3) << run.errors;
  EXPECT_EQ(run.errors, "");
  // 4096 bytes are eight sectors of 512, and the last of them starts 7 * 512 = 3584 bytes after
  // the first.
  const std::string summary_end = "; 8 unreadable sectors counted as zeros, the first at byte " +
                                  std::to_string(bad) + ", the last at byte " +
                                  std::to_string(bad + 3584) + "\n";
  // Without this the subtraction below could wrap around to a huge position, and substr would
  // throw instead of showing the output.
  ASSERT_GE(run.output.size(), summary_end.size());
  EXPECT_EQ(run.output.substr(run.output.size() - summary_end.size()), summary_end);
  const std::vector<CsvRow> written = ReportRows(report);
  // The same number of rows means the damaged picture is still written and those after it keep
  // their names and offsets.
  ASSERT_EQ(written.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i][kFile]);
    EXPECT_EQ(written[i][kFile], rows[i][kFile]);
    EXPECT_EQ(written[i][kOffset], rows[i][kOffset]);
    Bytes expected = ReadWholeFile(kCameraCard / "expected" / rows[i][kFile]);
    if (i == 2) {
      // The picture comes out at its full length with zeros where the sectors were missing, so the
      // expected bytes get the same hole, counted from the picture's start: bad - crossed.
      std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(bad - crossed), 4096, 0);
    }
    // This column counts bytes, not sectors, and stays 0 for a picture the gap does not touch.
    EXPECT_EQ(written[i][kUnreadable], i == 2 ? "4096" : "0");
    EXPECT_TRUE(ReadWholeFile(destination / rows[i][kFile]) == expected);
  }

  // A map that is not one is said so, before anything is written.
  const fs::path wrong = In("wrong.map");
  const std::string text = "0x0 ?\n0x0 0x1000 +\n0x2000 0x1000 +\n";
  WriteWholeFile(wrong, Bytes(text.begin(), text.end()));
  const Finished refused = Carve({"--image-map", wrong, card, In("not-made")});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.errors, "velmora-carve: " + Utf8(wrong) +
                                " is not a mapfile: line 3: a gap before the block\n");
  EXPECT_FALSE(fs::exists(In("not-made")));
}

TEST_F(CarveCli, SizeFiltersWriteExactlyTheLargerPicturesNumberedDensely) {
  struct Case {
    std::vector<fs::path> options;
    std::uintmax_t min_length;
    long min_width, min_height;  // skipped when smaller in both directions
  };
  // The options appear both as two arguments and joined with '=', and the X in either case.
  // Suffixes count in powers of 1024: 10k is 10240 bytes, while 100000 is taken as it stands. A
  // limit of 0 filters nothing.
  const Case cases[] = {
      {{"--min-size", "10k"}, 10 << 10, 0, 0},
      {{"--min-size=100000"}, 100000, 0, 0},
      {{"--min-size", "1M"}, 1 << 20, 0, 0},
      {{"--min-dimensions", "161x121"}, 0, 161, 121},
      {{"--min-dimensions=500X500"}, 0, 500, 500},
      {{"--min-size", "30k", "--min-dimensions", "161x121"}, 30 << 10, 161, 121},
  };
  const std::vector<CsvRow> all = ExpectedRows();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<CsvRow> kept;
    for (const CsvRow& row : all) {
      // Strictly less, so a picture of exactly the limit is kept.
      const bool too_short = static_cast<std::uintmax_t>(Number(row[kLength])) < c.min_length;
      // Both sides have to be below their limits: at 161x121 a picture of 160x200 stays, because
      // 200 is not less than 121, while one of 160x120 goes.
      const bool too_small =
          Number(row[kWidth]) < c.min_width && Number(row[kHeight]) < c.min_height;
      if (!too_short && !too_small) kept.push_back(row);
    }
    // runs_ still has its value from before this round's Carve, so destination and report share a
    // number that no other round uses. The report needs a fresh name because an existing one would
    // stop the run.
    const fs::path destination = In("kept-" + std::to_string(runs_));
    const fs::path report = In("kept-" + std::to_string(runs_) + ".csv");
    std::vector<fs::path> arguments = c.options;
    arguments.insert(arguments.end(),
                     {"--report", report, kCameraCard / "camera-card.img", destination});

    const Finished run = Carve(arguments);

    EXPECT_EQ(run.exit_code, 0) << run.errors;
    // Only a count of exactly one takes the singular; none kept would read "0 pictures".
    ExpectSummary(run.output,
                  std::to_string(kept.size()) + (kept.size() == 1 ? " picture" : " pictures"),
                  destination, fs::file_size(kCameraCard / "camera-card.img"),
                  ", " + std::to_string(all.size() - kept.size()) + " skipped as too small");
    const std::vector<CsvRow> listed = ReportRows(report);
    ASSERT_EQ(listed.size(), kept.size());
    Names names;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Numbers are given to written pictures only. If the card's first picture is filtered out,
      // its second becomes number 1 here, while the expected bytes are still looked up under the
      // name from the full report.
      const std::string name = PictureFileName(static_cast<int>(i) + 1);
      names.push_back(name);
      EXPECT_TRUE(ReadWholeFile(destination / name) ==
                  ReadWholeFile(kCameraCard / "expected" / kept[i][kFile]))
          << name << " should be " << kept[i][kFile];
      // Filtering may change the name and nothing else, so the whole row is compared with only
      // that field replaced.
      CsvRow renamed = kept[i];
      renamed[kFile] = name;
      EXPECT_EQ(listed[i], renamed);
    }
    EXPECT_EQ(FileNamesIn(destination), names);
  }
}

TEST_F(CarveCli, ContactSheetLinksEveryPictureRelativeToItsOwnFolder) {
  const fs::path card = kCameraCard / "camera-card.img";
  // link_prefix is the way from the page's folder to the pictures, percent-encoded as it must
  // stand in the src attribute.
  struct Case {
    fs::path page;
    fs::path destination;
    std::string link_prefix;
  };
  // The page lies in the destination itself, in the folder above it, and in a folder beside it,
  // which give no prefix, a subfolder with its spaces as %20, and a step up with "..".
  const Case cases[] = {
      {In("here") / "index.html", In("here"), ""},
      {In("sheet.html"), In("pictures of 2024"), "pictures%20of%202024/"},
      {In("pages") / "sheet.html", In("found"), "../found/"},
  };
  // Only this folder is made beforehand. The folder "here" is left to the program, although the
  // page is to be written into it.
  fs::create_directories(In("pages"));
  const std::vector<CsvRow> rows = ExpectedRows();
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.page));
    const Finished run = Carve({"--html", c.page, card, c.destination});
    EXPECT_EQ(run.exit_code, 0) << run.errors;

    const std::string page = ReadText(c.page);
    std::vector<std::string> sources;
    // The raw string needs its own delimiter, re, because the pattern contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    const std::regex image(R"re(<img src="([^"]*)" loading="lazy")re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), image);
         it != std::sregex_iterator(); ++it) {
      // Group 1 is the link alone. Links are collected in page order, so the comparison below also
      // checks that the sheet follows the order of the report.
      sources.push_back((*it)[1]);
    }
    ASSERT_EQ(sources.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(sources[i], c.link_prefix + rows[i][kFile]);
      const std::string dimensions = rows[i][kWidth] + " &times; " + rows[i][kHeight];
      EXPECT_NE(page.find("<b>" + rows[i][kFile] + "</b><br>"), std::string::npos);
      EXPECT_NE(page.find(dimensions), std::string::npos) << dimensions;
    }
    EXPECT_EQ(page.find("http"), std::string::npos) << "the page must not reach the network";
    // The closing tag shows that the page was written through to its end.
    EXPECT_NE(page.find("</html>\n"), std::string::npos);
  }
}

TEST_F(CarveCli, VerboseNamesEachPictureAsItIsWritten) {
  ImageBuilder image;
  image.Put(LoadFixture("thumb.jpg")).ToBoundary().Put(LoadFixture("baseline.jpg"));
  const fs::path image_path = WriteImage(image.bytes());
  const fs::path first = In("first");
  const fs::path second = In("second");
  struct Case {
    std::vector<fs::path> arguments;
    fs::path destination;
  };
  // The option may come before or after the paths.
  for (const Case& c :
       {Case{{"-v", image_path, first}, first}, Case{{image_path, second, "--verbose"}, second}}) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Finished run = Carve(c.arguments);
    EXPECT_EQ(run.exit_code, 0);
    // These lines come before anything else on stdout and in this order. The summary must follow
    // them directly, which is why it is checked on what remains after the listing.
    const std::string listing =
        "Scanning for images up to 6291456 bytes\n"
        "Extracting MyRestored_0001.jpg\n"
        "Extracting MyRestored_0002.jpg\n";
    ASSERT_EQ(run.output.substr(0, listing.size()), listing);
    ExpectSummary(run.output.substr(listing.size()), "2 pictures", c.destination,
                  image.bytes().size());
    EXPECT_EQ(run.errors, "");
  }
}

TEST_F(CarveCli, CreatesAMissingDestinationWithItsParentsAndANameOutsideAscii) {
  const Bytes thumb = LoadFixture("thumb.jpg");
  const fs::path image_path = WriteImage(thumb);
  // Windows passes this name only through UTF-16 arguments.
  const fs::path destination = In(fs::u8path(u8"new/Bilder-\u00fc-\u65e5\u672c"));
  fs::path typed = destination;
  typed += fs::path::preferred_separator;  // as a shell's completion leaves it

  const Finished run = Carve({image_path, typed});

  EXPECT_EQ(run.exit_code, 0) << run.errors;
  // The summary is expected with the destination as it was before the separator was appended, so
  // the program has to drop a trailing separator from what it prints.
  ExpectSummary(run.output, "1 picture", destination, thumb.size());
  ASSERT_EQ(FileNamesIn(destination), Names{"MyRestored_0001.jpg"});
  EXPECT_TRUE(ReadWholeFile(destination / "MyRestored_0001.jpg") == thumb);
}

TEST_F(CarveCli, KeepsFilesAlreadyInTheDestinationAndNumbersPastThem) {
  const Bytes baseline = LoadFixture("baseline.jpg");
  const Bytes progressive = LoadFixture("progressive.jpg");
  ImageBuilder image;
  image.Put(baseline).ToBoundary().Put(progressive);
  const fs::path image_path = WriteImage(image.bytes());
  const fs::path destination = In("pictures");
  fs::create_directories(destination);
  const Bytes mine = {'m', 'i', 'n', 'e'};
  // Different from both pictures on the card, so an overwritten file would show in the comparison
  // at the end.
  const Bytes also_mine = LoadFixture("thumb.jpg");
  WriteWholeFile(destination / "MyRestored_0001.jpg", mine);
  WriteWholeFile(destination / "MyRestored_0003.jpg", also_mine);

  const Finished run = Carve({image_path, destination});

  EXPECT_EQ(run.exit_code, 0) << run.errors;
  // The count is of pictures written in this run, not the last number used: numbers 1 and 3 are
  // taken, so the two pictures become 2 and 4 and the line still says two.
  ExpectSummary(run.output, "2 pictures", destination, image.bytes().size());
  ASSERT_EQ(FileNamesIn(destination), (Names{"MyRestored_0001.jpg", "MyRestored_0002.jpg",
                                             "MyRestored_0003.jpg", "MyRestored_0004.jpg"}));
  EXPECT_TRUE(ReadWholeFile(destination / "MyRestored_0001.jpg") == mine);
  EXPECT_TRUE(ReadWholeFile(destination / "MyRestored_0002.jpg") == baseline);
  EXPECT_TRUE(ReadWholeFile(destination / "MyRestored_0003.jpg") == also_mine);
  EXPECT_TRUE(ReadWholeFile(destination / "MyRestored_0004.jpg") == progressive);
}

TEST_F(CarveCli, BadPathsGetAOneLineMessageAndChangeNothing) {
  const fs::path image_path = WriteImage(LoadFixture("thumb.jpg"));
  const fs::path missing = In("no-such.img");
  const fs::path destination = In("dest");
  const fs::path taken = In("taken.txt");
  const Bytes user_file = {'k', 'e', 'e', 'p'};
  WriteWholeFile(taken, user_file);

  struct Case {
    const char* why;
    fs::path image;
    fs::path destination;
    std::string message;
  };
  // The last part of each message is the system's own error text, so it comes from strerror here
  // as well and not from a fixed string.
  const Case cases[] = {
      {"missing image", missing, destination,
       "cannot open " + Utf8(missing) + ": " + std::strerror(ENOENT)},
      {"a folder as the image", In("a-folder"), destination,
       "cannot open " + Utf8(In("a-folder")) + ": " + std::strerror(EISDIR)},
      {"a file as the destination", image_path, taken, Utf8(taken) + " is not a folder"},
      {"a file in the destination's path", image_path, taken / "sub",
       "cannot create folder " + Utf8(taken / "sub") + ": " + std::strerror(ENOTDIR)},
  };
  // Made after the table is filled, which is no matter, since the table holds only paths; it has
  // to exist before the loop runs the second case.
  fs::create_directories(In("a-folder"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Finished run = Carve({c.image, c.destination});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, "velmora-carve: " + c.message + "\n");
    EXPECT_EQ(run.output, "");
  }
  // Only the two cases with an unreadable image name this folder. It must not exist because the
  // image is opened before the destination is created.
  EXPECT_FALSE(fs::exists(destination)) << "made for an image that cannot be read";
  EXPECT_TRUE(ReadWholeFile(taken) == user_file);
}

TEST_F(CarveCli, AReportOrContactSheetThatExistsIsNeverReplaced) {
  const fs::path image_path = WriteImage(LoadFixture("thumb.jpg"));
  const Bytes user_file = {'m', 'i', 'n', 'e'};
  for (const char* option : {"--report", "--html"}) {
    SCOPED_TRACE(option);
    // option[2] is the first letter after the two dashes: r for the report, h for the contact
    // sheet. The report's name has to end in .csv or .json, or the run would stop at that instead.
    const fs::path taken = In(option[2] == 'r' ? "taken.csv" : "taken.html");
    WriteWholeFile(taken, user_file);
    const fs::path destination = In("dest");

    const Finished run = Carve({option, taken, image_path, destination});

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors, "velmora-carve: " + Utf8(taken) +
                              " exists already; velmora-carve replaces no file\n");
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(ReadWholeFile(taken) == user_file);
    // Both rounds use the same destination, which works because neither may create it.
    EXPECT_FALSE(fs::exists(destination)) << "made before the outputs were checked";
  }
}

TEST_F(CarveCli, ReadOnlyDestinationNamesThePictureItCouldNotWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
  // Permission bits do not hold root back, so the write would succeed and there would be nothing
  // to test.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const fs::path image_path = WriteImage(LoadFixture("thumb.jpg"));
  const fs::path destination = In("locked");
  fs::create_directories(destination);
  // Reading and entering stay allowed, so the folder can be listed below; only creating a file in
  // it fails, with EACCES.
  fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_exec);

  const Finished run = Carve({image_path, destination});

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors, "velmora-carve: cannot write " + Utf8(destination / "MyRestored_0001.jpg") +
                            ": " + std::strerror(EACCES) + "\n");
  // The failed write must leave nothing behind, not even an empty file.
  EXPECT_EQ(FileNamesIn(destination), Names{});
#endif
}

TEST_F(CarveCli, NothingReadableForLongOnAnInputOfUnknownSizeEndsTheScan) {
#ifndef __linux__
  GTEST_SKIP() << "needs a device whose reads fail and whose size is unknown: a terminal";
#else
  // The far end of a pseudo-terminal: a character device whose size the
  // system cannot tell and whose every positioned read fails, the same for a
  // native program and one under an emulator. The first pass skips ahead in
  // growing steps; once 64 MiB from the first failure on could not be read
  // it takes that for the end, which it could not find, from that failure on.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(terminal), 0) << std::strerror(errno);
  ASSERT_EQ(unlockpt(terminal), 0) << std::strerror(errno);
  // ptsname returns a buffer that a later call may overwrite; the path copies it at once.
  const fs::path unreadable = ptsname(terminal);
  const fs::path destination = In("dest");

  const Finished run = Carve({unreadable, destination});
  // Closed only after the run: without its other end the terminal would go away while the program
  // is still reading it.
  close(terminal);

  EXPECT_EQ(run.exit_code, 1);
  // The output goes on after the time with "; 67108864 bytes ...". Cutting at the semicolon and
  // adding the newline again restores the plain closing line that ExpectSummary demands.
  ExpectSummary(run.output.substr(0, run.output.find(';')) + "\n", "0 pictures", destination,
                64u << 20);
  // Nothing failed sector by sector: the later phases never ran.
  EXPECT_NE(run.output.find(" s); 67108864 bytes (64.0 MiB) never tried within the limit of "
                            "failed reads, counted as zeros\n"),
            std::string::npos)
      << run.output;
  // Sectors that were never tried are reported apart from those that failed one by one, and only
  // the first kind may appear here.
  EXPECT_EQ(run.output.find("unreadable sector"), std::string::npos) << run.output;
  // The byte named is where the unbroken run of failures began, not where the program gave up 64
  // MiB later.
  EXPECT_EQ(run.errors, "velmora-carve: reading " + unreadable.string() +
                            " stopped at byte 0: the drive is gone or nothing more can be "
                            "read; the rest was not scanned\n");
#endif
}

TEST_F(CarveCli, AnInputThatGivesNothingIsNotASuccess) {
#ifndef __linux__
  GTEST_SKIP() << "needs a device whose size reads as 0: /dev/null";
#else
  // A character device reports a size of 0, which says nothing: it is read
  // until it gives nothing, here at once, and nothing scanned is no success.
  const fs::path destination = In("dest");

  const Finished run = Carve({"/dev/null", destination});

  EXPECT_EQ(run.exit_code, 1);
  // The closing line is still printed on stdout, with "0.0 MB" scanned; the exit status and stderr
  // carry the failure.
  ExpectSummary(run.output, "0 pictures", destination, 0);
  EXPECT_EQ(run.errors, "velmora-carve: /dev/null gave no data to read: nothing was scanned\n");
#endif
}

TEST_F(CarveCli, RefusesADestinationOnTheDriveOrInsideTheMountOfTheImageBeingRead) {
#ifndef __linux__
  GTEST_SKIP() << "loop mounts are made on Linux; under Wine the drive letter test covers it";
#else
  if (geteuid() != 0) GTEST_SKIP() << "loop mounts need root";
  const fs::path image = In("card.ext4");
  const fs::path mount_point = In("mounted");
  fs::create_directories(mount_point);
  // The steps are joined with &&, so the first one to fail decides the result. The quotes keep a
  // path with spaces together, and only mount's own complaint is silenced.
  const std::string make = "truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q '" +
                           image.string() + "' && mount -o loop '" + image.string() + "' '" +
                           mount_point.string() + "' 2>/dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no loop mount here (no loop device?)";
  // The destructor runs on each way out of the test, a failed ASSERT included, and before the
  // fixture's scratch folder is removed. It is declared only after the mount succeeded, so a
  // skipped test unmounts nothing.
  struct Unmount {
    fs::path at;
    ~Unmount() { std::system(("umount '" + at.string() + "'").c_str()); }
  } unmount{mount_point};
  std::string device;  // the loop device that backs the mount
  {
    // Prints the mount's source, such as /dev/loop0, with a newline that the loop below strips. If
    // the command fails, device stays empty and the ASSERT after it ends the test.
    FILE* pipe = popen(("findmnt -n -o SOURCE '" + mount_point.string() + "'").c_str(), "r");
    char line[256] = {};
    if (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) device = line;
    if (pipe != nullptr) pclose(pipe);
    while (!device.empty() && device.back() == '\n') device.pop_back();
  }
  ASSERT_FALSE(device.empty());

  struct Case {
    std::vector<fs::path> arguments;
    fs::path refused;
    std::string image_text;
    std::string where;
  };
  const fs::path inside = mount_point / "recovered";
  // The same file system is named once by its image file and once by its loop device, and the
  // wording differs between the two. Destination, report and contact sheet are each tried, since
  // any output on the card could overwrite what is to be recovered.
  const Case cases[] = {
      {{image, inside}, inside, image.string(), "inside the mount of the image being read"},
      {{device, inside}, inside, device, "on the drive being read"},
      {{"--report", mount_point / "r.csv", device, In("elsewhere")},
       mount_point / "r.csv",
       device,
       "on the drive being read"},
      {{"--html", mount_point / "index.html", image, In("elsewhere")},
       mount_point / "index.html",
       image.string(),
       "inside the mount of the image being read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ExpectRefused(Carve(c.arguments), c.refused, c.image_text, c.where);
  }
  EXPECT_EQ(FileNamesIn(mount_point), Names{}) << "something was written onto the card";
  EXPECT_FALSE(fs::exists(inside));
  // This folder would itself be allowed. It must still be missing, because all outputs are checked
  // before the first folder is made.
  EXPECT_FALSE(fs::exists(In("elsewhere")));
  // The same image into a folder beside it, on the same file system: allowed.
  const Finished beside = Carve({image, In("beside")});
  EXPECT_EQ(beside.exit_code, 0) << beside.errors;
#endif
}

// A FUSE program that serves the image's file system (ntfs-3g IMAGE DIR) puts
// its files on a device of no disk: only the mount table tells that they are
// written into the image being read.
TEST_F(CarveCli, RefusesADestinationInsideAFuseMountOfTheImageBeingRead) {
#ifndef __linux__
  GTEST_SKIP() << "FUSE mounts are made on Linux";
#else
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // Both programs and read and write access to the FUSE device are needed; where one is lacking
  // the test is skipped, not failed.
  if (std::system("command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null") != 0 ||
      access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no ntfs-3g (Debian's ntfs-3g) or no /dev/fuse";
  }
  const fs::path image = In("card.ntfs");
  const fs::path mount_point = In("mounted");
  fs::create_directories(mount_point);
  // -F lets mkntfs format a plain file and -Q leaves out zeroing and checking it. ntfs-3g goes
  // into the background once it has mounted, so the command returns while the mount stays.
  const std::string make = "truncate -s 16M '" + image.string() + "' && mkntfs -F -q -Q '" +
                           image.string() + "' >/dev/null 2>&1 && ntfs-3g '" + image.string() +
                           "' '" + mount_point.string() + "'";
  // The tools were found above, so a failure here counts as one and does not skip the test.
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  struct Unmount {
    fs::path at;
    ~Unmount() { std::system(("fusermount -u '" + at.string() + "'").c_str()); }
  } unmount{mount_point};
  // Read after mounting, so what mkntfs and the mount wrote is already in it and a later
  // difference stems from the runs below.
  const Bytes before = ReadWholeFile(image);
  fs::create_directories(In("relative"));
  // The mount was made from the image's real path. Reading through the link must be recognised as
  // the same image, while the message still names the link as it was typed.
  fs::create_symlink(image, In("linked.img"));

  struct Case {
    std::vector<fs::path> arguments;
    fs::path refused;
    std::string image_text;
  };
  const fs::path inside = mount_point / "recovered";
  const Case cases[] = {
      {{image, inside}, inside, image.string()},
      {{In("linked.img"), inside}, inside, In("linked.img").string()},
      {{"--report", mount_point / "r.csv", image, In("elsewhere")}, mount_point / "r.csv",
       image.string()},
      {{"--html", mount_point / "index.html", image, In("elsewhere")}, mount_point / "index.html",
       image.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ExpectRefused(Carve(c.arguments), c.refused, c.image_text,
                  "inside the mount of the image being read");
  }
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(mount_point / "r.csv"));
  EXPECT_FALSE(fs::exists(In("elsewhere")));
  EXPECT_TRUE(ReadWholeFile(image) == before) << "the image changed under the scan";
  // Beside the image, on the file system that holds it: allowed.
  const Finished beside = Carve({image, In("beside")});
  EXPECT_EQ(beside.exit_code, 0) << beside.errors;
#endif
}

// Windows names one volume or disk in many ways; every one of them is the
// drive being read. E: is a removable drive of the test prefix (its device
// \Device\Harddisk1, so \\.\PhysicalDrive1), C: a volume of disk 0.
TEST_F(CarveCli, RefusesEverySpellingOfTheVolumeOrDiskBeingRead) {
#ifndef _WIN32
  GTEST_SKIP() << "volumes and disks by their Windows names";
#else
  wchar_t target[256] = L"";
  // A result of 0 means E: is not defined. Otherwise the device name has to be the expected one,
  // as the cases below spell out that disk's number.
  if (QueryDosDeviceW(L"E:", target, 256) == 0 || std::wstring(target) != L"\\Device\\Harddisk1") {
    GTEST_SKIP() << "E: is not the test prefix's first removable drive";
  }
  struct Case {
    std::vector<fs::path> arguments;
    fs::path refused;
  };
  const fs::path elsewhere = In("elsewhere");
  // With the escapes undone the first image is \\.\C:. The list mixes drive letters in both cases,
  // volume names, device paths and whole-disk names, and it reads a volume while writing to its
  // disk as well as the other way round.
  const Case cases[] = {
      {{L"\\\\.\\C:", L"\\\\.\\PhysicalDrive0"}, L"\\\\.\\PhysicalDrive0"},
      {{L"\\\\.\\C:", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\found"},
       L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\found"},
      {{L"\\\\.\\C:", L"\\\\.\\HarddiskVolume1\\found"}, L"\\\\.\\HarddiskVolume1\\found"},
      {{L"\\\\.\\C:", L"\\\\?\\C:\\found"}, L"\\\\?\\C:\\found"},
      {{L"\\\\.\\C:", L"c:\\found"}, L"c:\\found"},
      // The scratch folder lies on C:, so these read E:.
      {{"--report", L"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\r.csv", L"\\\\.\\E:", elsewhere},
       L"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\r.csv"},
      {{"--html", L"\\\\?\\E:\\sheet.html", L"\\\\.\\E:", elsewhere}, L"\\\\?\\E:\\sheet.html"},
      {{L"\\\\.\\E:", L"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\carved"},
       L"\\\\?\\GLOBALROOT\\Device\\Harddisk1\\carved"},
      {{L"\\\\.\\E:", L"\\\\.\\PhysicalDrive1"}, L"\\\\.\\PhysicalDrive1"},
      {{L"\\\\?\\E:", L"\\\\?\\e:\\carved"}, L"\\\\?\\e:\\carved"},
      {{L"\\\\.\\PhysicalDrive1", L"E:\\carved"}, L"E:\\carved"},
  };
  for (const Case& c : cases) {
    // DESTDIR is the last argument in each case and the image the one before it: index 0 where
    // there are two arguments, index 2 where an option with its value comes first.
    const std::string image_text = Utf8(c.arguments[c.arguments.size() - 2]);
    SCOPED_TRACE(image_text + " -> " + Utf8(c.refused));
    ExpectRefused(Carve(c.arguments), c.refused, image_text, "on the drive being read");
  }
  EXPECT_FALSE(fs::exists(L"C:\\found"));
  EXPECT_FALSE(fs::exists(L"E:\\carved"));  // not E:\found: the window's tests use that
  EXPECT_FALSE(fs::exists(elsewhere));
  // Another drive's folder is no reason to refuse.
  const Finished other = Carve({L"\\\\.\\E:", In("from-e")});
  // Only the refusal is ruled out. How the scan of the volume itself ends is not this test's
  // concern, so other statuses pass.
  EXPECT_NE(other.exit_code, 2) << other.errors;
#endif
}

TEST_F(CarveCli, UsageHelpAndVersion) {
  const std::string usage = "Usage: velmora-carve [OPTIONS] IMAGE DESTDIR\n";
  const std::string wrong_count = "velmora-carve: expected IMAGE and DESTDIR\n" + usage;
  const fs::path a = In("a");
  const fs::path b = In("b");
  // The long values in the table both overflow 64 bits: 18446744073709551616 is 2^64 as written,
  // and 17179869184G is 2^34 * 2^30, which passes as a number and overflows only when the suffix
  // is applied.
  const std::string bad_size =
      "velmora-carve: --min-size needs a byte count such as 4096, 64k or 2M\n" + usage;
  // Here 0x10 is a width of zero, not a hexadecimal number, and 65536 is one more than fits in the
  // 16 bits a JPEG has for a side.
  const std::string bad_dimensions =
      "velmora-carve: --min-dimensions needs WIDTHxHEIGHT such as 640x480\n" + usage;
  // 0 and 17 lie just outside the range on either side, and 2x shows that text after a valid
  // number is rejected too.
  const std::string bad_threads = "velmora-carve: --threads needs a count from 1 to 16\n" + usage;
  struct Case {
    std::vector<fs::path> arguments;
    int exit_code;
    std::string output_start;  // of stdout, or of stderr for wrong usage
  };
  const Case cases[] = {
      {{}, 2, wrong_count},
      {{a}, 2, wrong_count},
      {{a, b, In("c")}, 2, wrong_count},
      {{"--bogus", a, b}, 2, "velmora-carve: unknown option --bogus\n" + usage},
      {{a, b, "-x"}, 2, "velmora-carve: unknown option -x\n" + usage},
      {{"--help"}, 0, usage},
      {{"-h"}, 0, usage},
      {{"--version"}, 0, "velmora-carve " VELMORA_VERSION "\n"},
      {{"--report", In("r.txt"), a, b},
       2,
       "velmora-carve: the report's name must end in .csv or .json\n" + usage},
      {{"--report", In("r.csv"), "--html", In("r.csv"), a, b},
       2,
       "velmora-carve: the report and the contact sheet need names of their own\n" + usage},
      {{a, b, "--html"}, 2, "velmora-carve: --html needs a file name\n" + usage},
      {{"--report=", a, b}, 2, "velmora-carve: --report needs a file name\n" + usage},
      {{"--min-size", "12q", a, b}, 2, bad_size},
      {{"--min-size", "", a, b}, 2, bad_size},
      {{"--min-size=18446744073709551616", a, b}, 2, bad_size},
      {{"--min-size=17179869184G", a, b}, 2, bad_size},
      {{a, b, "--min-size"}, 2, bad_size},
      {{"--min-dimensions", "640", a, b}, 2, bad_dimensions},
      {{"--min-dimensions", "0x10", a, b}, 2, bad_dimensions},
      {{"--min-dimensions", "65536x10", a, b}, 2, bad_dimensions},
      {{"--min-dimensions", "640x480x2", a, b}, 2, bad_dimensions},
      {{"--threads", "0", a, b}, 2, bad_threads},
      {{"--threads=17", a, b}, 2, bad_threads},
      {{"--threads", "2x", a, b}, 2, bad_threads},
      {{a, b, "--threads"}, 2, bad_threads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const Finished run = Carve(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Help and version go to stdout, complaints to stderr, and the stream not used has to stay
    // empty.
    const std::string& text = c.exit_code == 0 ? run.output : run.errors;
    const std::string& other = c.exit_code == 0 ? run.errors : run.output;
    // Only the start is compared, because the help text goes on after its usage line.
    EXPECT_EQ(text.substr(0, c.output_start.size()), c.output_start);
    EXPECT_EQ(other, "");
  }
  EXPECT_FALSE(fs::exists(b)) << "wrong usage created a folder";
}

TEST_F(CarveCli, CtrlCStopsTheScanAndKeepsThePicturesWritten) {
  const Bytes baseline = LoadFixture("baseline.jpg");
  const fs::path image_path = WriteImage(baseline);
  // Sparse: the rest reads as zeros, takes no disk and keeps the scan busy.
  fs::resize_file(image_path, std::uintmax_t{8} << 30);
  const fs::path destination = In("dest");
  const fs::path picture = destination / "MyRestored_0001.jpg";
  const fs::path logs = In("logs");
  fs::create_directories(logs);

  // Started directly and not through Carve, which returns only when the program has ended; here it
  // must be interrupted while it runs.
  ChildProcess child(kCarver, {image_path, destination}, logs / "out", logs / "err", true);
  ASSERT_TRUE(child.started());
  // The picture at the start is found first; gigabytes of steps follow it.
  while (!fs::exists(picture) && child.Running()) {
    // The wait also ends when the child exits, so a program that fails early makes the checks
    // below fail instead of hanging the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child.Interrupt();

  // 130 is 128 + 2, the usual status for a program ended by the interrupt signal, number 2.
  EXPECT_EQ(child.Wait(), 130) << ReadOutput(logs / "err");
  EXPECT_EQ(ReadOutput(logs / "out"),
            "velmora-carve: stopped; 1 picture written to " + Utf8(destination) + "\n");
  EXPECT_EQ(ReadOutput(logs / "err"), "");
  ASSERT_EQ(FileNamesIn(destination), Names{"MyRestored_0001.jpg"});
  // The file exists from the moment it is created, perhaps before all its bytes are in it, and the
  // interrupt follows at once. So this also checks that a picture already begun is finished before
  // the program stops.
  EXPECT_TRUE(ReadWholeFile(picture) == baseline);
  EXPECT_EQ(fs::file_size(image_path), std::uintmax_t{8} << 30);
}

TEST_F(CarveCli, OnATerminalAProgressLineIsDrawnAndClearedBeforeTheSummary) {
#ifdef _WIN32
  GTEST_SKIP() << "the test makes its terminal from a Unix pseudo-terminal";
#else
  const Bytes thumb = LoadFixture("thumb.jpg");
  const fs::path image_path = WriteImage(thumb);
  const fs::path destination = In("dest");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const fs::path device = ptsname(terminal);

  // Both streams go to the one terminal, so what is read back shows the progress line and the
  // summary in the order they were written.
  ChildProcess child(kCarver, {image_path, destination}, device, device);
  ASSERT_TRUE(child.started());
  // Nothing is read until the child has ended, so all it writes has to fit into the terminal's
  // buffer; much more output would leave both sides waiting.
  const int exit_code = child.Wait();
  // What the child wrote stays readable after its end, then reads fail.
  std::string screen;
  char buffer[4096];
  // Once the child's side is closed and the buffer is empty, read gives an error and not an end of
  // file, so the loop stops on 0 and on negative results alike.
  for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;) {
    screen.append(buffer, static_cast<std::size_t>(count));
  }
  close(terminal);

  EXPECT_EQ(exit_code, 0);
  const std::size_t summary = screen.find("velmora-carve: 1 picture written to ");
  ASSERT_NE(summary, std::string::npos) << screen;
  // Each line starts with a return, and blanks as wide as the widest wipe
  // the last one before the summary is written.
  std::smatch parts;
  // The summary is searched for and not compared to its end, since a terminal turns its newline
  // into a return and a newline.
  const std::string before = screen.substr(0, summary);
  ASSERT_TRUE(std::regex_match(before, parts,
                               std::regex("(\\rScanning: +[0-9.]+% of " + Megabytes(thumb.size()) +
                                          ", [0-9.]+ MB/s, [0-9]+ pictures? found)+\\r( +)\\r")))
      << testing::PrintToString(before);
  // A repeated group keeps its last repetition, so parts[1] is the last progress line with its
  // leading return. That return takes no column, hence the 1: a match of 60 characters needs at
  // least 59 blanks.
  EXPECT_GE(parts[2].length(), parts[1].length() - 1);
#endif
}

}  // namespace
