// velmora-carve --by-date on a card of the project's own (make-dated-card):
// the tree it writes, its report, the copies it writes once, and a second run
// into the same folder that replaces nothing. The Windows build runs the same
// tests under Wine against the same expected tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/report_csv.h"
#include "tests/support/test_support.h"

namespace {

const fs::path kCarver = fs::path(VELMORA_CARVE_PROGRAM).make_preferred();
const fs::path kDatedCard = fs::path(VELMORA_DATED_CARD_DIR).make_preferred();
const fs::path kCard = kDatedCard / "dated-card.img";

using Tree = std::map<std::string, Bytes>;  // relative path, '/' between folders -> bytes

// Every file under `folder`, with its bytes.
Tree TreeOf(const fs::path& folder) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    tree[entry.path().lexically_relative(folder).generic_u8string()] = ReadWholeFile(entry.path());
  }
  return tree;
}

std::vector<std::string> PathsOf(const Tree& tree) {
  std::vector<std::string> paths;
  for (const auto& file : tree) paths.push_back(file.first);
  return paths;
}

// A report's rows as maps from column to value, so the checks hold whatever
// columns come before duplicate_of.
std::vector<std::map<std::string, std::string>> RowsOf(const fs::path& report) {
  const std::vector<CsvRow> rows = ParseCsv(ReadText(report));
  std::vector<std::map<std::string, std::string>> named;
  if (rows.empty()) return named;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
    std::map<std::string, std::string> row;
    for (std::size_t column = 0; column < rows[i].size() && column < rows[0].size(); ++column) {
      row[rows[0][column]] = rows[i][column];
    }
    named.push_back(row);
  }
  return named;
}

// The stream a report row lists, as it lies on the card.
Bytes StreamOf(const Bytes& card, const std::map<std::string, std::string>& row) {
  const std::size_t offset = std::strtoull(row.at("offset").c_str(), nullptr, 10);
  const std::size_t length = std::strtoull(row.at("length").c_str(), nullptr, 10);
  if (offset + length > card.size()) return {};
  return Bytes(card.begin() + static_cast<std::ptrdiff_t>(offset),
               card.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Every row's stream is in DESTDIR byte for byte: a picture written in its
// own file, a copy in the file it names as the one it duplicates.
void ExpectEveryStreamIn(const fs::path& destination, const fs::path& report, const Bytes& card) {
  for (const auto& row : RowsOf(report)) {
    const std::string& file = row.at("file");
    const std::string& original = row.at("duplicate_of");
    SCOPED_TRACE("offset " + row.at("offset"));
    ASSERT_NE(file.empty(), original.empty()) << "a file or the file it duplicates, not both";
    const fs::path holder = destination / fs::u8path(file.empty() ? original : file);
    EXPECT_TRUE(ReadWholeFile(holder) == StreamOf(card, row)) << holder.u8string();
  }
}

class CarveByDate : public ::testing::Test {
 protected:
  Finished Carve(const std::vector<fs::path>& arguments) {
    const fs::path logs = scratch_.path() / ("run" + std::to_string(++runs_));
    fs::create_directories(logs);
    return RunToEnd(kCarver, arguments, logs);
  }
  fs::path In(const std::string& name) const { return scratch_.path() / name; }

  ScratchFolder scratch_;
  int runs_ = 0;
};

TEST_F(CarveByDate, WritesEachPictureOnceUnderItsDateAndASecondRunReplacesNothing) {
  const Bytes card = ReadWholeFile(kCard);
  const Tree expected = TreeOf(kDatedCard / "expected-tree");
  std::size_t copies = 0;  // on the card, after the first of each
  for (const auto& row : RowsOf(kDatedCard / "expected-report.csv")) {
    copies += row.at("file").empty() ? 1 : 0;
  }
  ASSERT_GE(copies, 2u) << "the card holds copies";
  const fs::path destination = In("pictures");

  // The first run, with each kind of report: the tree, the report as the
  // fixture worked it out from exiftool's reading, every stream byte for byte.
  for (const char* format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    const fs::path into = format == std::string("csv") ? destination : In("json-pictures");
    const fs::path report = In(std::string("first.") + format);

    const Finished run = Carve({"--by-date", "--report", report, kCard, into});

    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const std::string summary = "velmora-carve: " + std::to_string(expected.size()) +
                                " pictures written to " + into.u8string() + ", " +
                                std::to_string(copies) +
                                " exact duplicates not written again (scanned ";
    EXPECT_EQ(run.output.substr(0, summary.size()), summary) << run.output;
    EXPECT_EQ(ReadText(report), ReadText(kDatedCard / (std::string("expected-report.") + format)));
    const Tree written = TreeOf(into);
    EXPECT_EQ(PathsOf(written), PathsOf(expected));
    EXPECT_TRUE(written == expected) << "a picture differs from its stream";
  }
  ExpectEveryStreamIn(destination, In("first.csv"), card);

  // A second run into the same folder: every name taken, so each picture
  // gets the next counter (dated) or number (undated); nothing is replaced.
  const Finished again = Carve({"--by-date", "--report", In("second.csv"), kCard, destination});

  EXPECT_EQ(again.exit_code, 0) << again.errors;
  EXPECT_EQ(ReadText(In("second.csv")), ReadText(kDatedCard / "expected-second-report.csv"));
  const Tree after = TreeOf(destination);
  for (const auto& file : expected) {
    ASSERT_EQ(after.count(file.first), 1u) << file.first;
    EXPECT_TRUE(after.at(file.first) == file.second) << file.first << " was changed";
  }
  EXPECT_EQ(after.size(), 2 * expected.size());
  ExpectEveryStreamIn(destination, In("second.csv"), card);
}

TEST_F(CarveByDate, AFileWhereAMonthFolderBelongsStopsTheRunAndStaysAsItWas) {
  const fs::path destination = In("pictures");
  fs::create_directories(destination);
  const Bytes mine = {'m', 'i', 'n', 'e'};
  WriteWholeFile(destination / "2023", mine);  // where 2023/2023-07/ would go

  const Finished run = Carve({"--by-date", kCard, destination});

  EXPECT_EQ(run.exit_code, 1);
  const std::string message =
      "velmora-carve: cannot write " + (destination / "2023" / "2023-07").u8string() + ": ";
  EXPECT_EQ(run.errors.substr(0, message.size()), message) << run.errors;
  EXPECT_TRUE(ReadWholeFile(destination / "2023") == mine);
  EXPECT_EQ(PathsOf(TreeOf(destination)), std::vector<std::string>{"2023"});
}

// The contact sheet by month is written whole at the end, so a scan stopped
// by Ctrl-C must still finish it, as the report, for what it wrote.
TEST_F(CarveByDate, CtrlCLeavesTheSheetByMonthAndTheReportCompleteForWhatWasWritten) {
  // A photo of July 2023 without a thumbnail, then gigabytes of sparse zeros.
  const Bytes photo = ReadWholeFile(kDatedCard / "expected-tree" / "2023" / "2023-07" /
                                    "2023-07-14_09-26-53_2.jpg");
  const fs::path image = In("card.img");
  WriteWholeFile(image, photo);
  fs::resize_file(image, std::uintmax_t{8} << 30);
  const fs::path destination = In("dest");
  const fs::path picture = destination / "2023" / "2023-07" / "2023-07-14_09-26-53.jpg";
  const fs::path logs = In("logs");
  fs::create_directories(logs);

  ChildProcess child(
      kCarver,
      {"--by-date", "--html", In("sheet.html"), "--report", In("r.csv"), image, destination},
      logs / "out", logs / "err", true);
  ASSERT_TRUE(child.started());
  while (!fs::exists(picture) && child.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child.Interrupt();

  EXPECT_EQ(child.Wait(), 130) << ReadOutput(logs / "err");
  EXPECT_EQ(ReadOutput(logs / "out"), "velmora-carve: stopped; 1 picture written to " +
                                          destination.u8string() +
                                          ", 0 exact duplicates not written again\n");
  EXPECT_TRUE(ReadWholeFile(picture) == photo);
  const std::vector<std::map<std::string, std::string>> rows = RowsOf(In("r.csv"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("file"), "2023/2023-07/2023-07-14_09-26-53.jpg");
  const std::string sheet = ReadText(In("sheet.html"));
  EXPECT_NE(sheet.find("<h2>July 2023</h2>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<b>2023/2023-07/2023-07-14_09-26-53.jpg</b>"), std::string::npos);
  EXPECT_NE(sheet.find("<p class=\"count\">1 picture</p>\n</body>\n</html>\n"), std::string::npos);
}

// Without --by-date the card comes out as it always did: every stream, the
// copies too, numbered in one folder.
TEST_F(CarveByDate, WithoutTheOptionEveryStreamIsNumberedInOneFolder) {
  const std::size_t streams = RowsOf(kDatedCard / "expected-report.csv").size();
  const fs::path destination = In("plain");

  const Finished run = Carve({"--report", In("plain.csv"), kCard, destination});

  EXPECT_EQ(run.exit_code, 0) << run.errors;
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= streams; ++i) {
    names.push_back(PictureFileName(static_cast<int>(i)));
  }
  EXPECT_EQ(PathsOf(TreeOf(destination)), names);
  const std::vector<CsvRow> rows = ParseCsv(ReadText(In("plain.csv")));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].back(), "unreadable") << "no column of copies";
}

}  // namespace
