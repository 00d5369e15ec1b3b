// The report as a spreadsheet reads it: a text from a picture's Exif block
// must never become a formula there, and JSON keeps the text as it is.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "tools/carve/picture_report.h"

namespace {

std::string ReportOf(const fs::path& path, ReportFormat format, const PictureRecord& record) {
  PictureReport report;
  EXPECT_TRUE(report.Create(path.native(), format));
  report.Add(record);
  EXPECT_TRUE(report.Finish());
  const Bytes bytes = ReadWholeFile(path);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t header_end = text.find("\r\n");  // CSV only
  return header_end == std::string::npos ? text : text.substr(header_end + 2);
}

TEST(PictureReport, CsvTextsThatBeginAFormulaAreKeptAsText) {
  struct Case {
    const char* make;
    const char* model;
    const char* row_end;    // the make, model, orientation and unreadable fields
    const char* json_make;  // as JSON writes it
  };
  const Case cases[] = {
      {"Velcam", "VX-100", "Velcam,VX-100,,0\r\n", "\"Velcam\""},
      {"=HYPERLINK(\"http://x.invalid\",\"open\")", "VX-100",
       "\"'=HYPERLINK(\"\"http://x.invalid\"\",\"\"open\"\")\",VX-100,,0\r\n",
       "\"=HYPERLINK(\\\"http://x.invalid\\\",\\\"open\\\")\""},
      {"+1", "-2+3", "'+1,'-2+3,,0\r\n", "\"+1\""},
      {"@SUM(A1)", "=1,2", "'@SUM(A1),\"'=1,2\",,0\r\n", "\"@SUM(A1)\""},
      {"Vel=cam", "a-b", "Vel=cam,a-b,,0\r\n", "\"Vel=cam\""},  // only the first character counts
  };
  ScratchFolder scratch;
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    PictureRecord record{"MyRestored_0001.jpg", 3072, 1000, {}};
    record.facts.exif.make = c.make;
    record.facts.exif.model = c.model;
    const std::string row =
        ReportOf(scratch.path() / ("r" + std::to_string(++run) + ".csv"), ReportFormat::kCsv, record);
    EXPECT_EQ(row, std::string("MyRestored_0001.jpg,3072,6,1000,,,,,") + c.row_end);

    const std::string json =
        ReportOf(scratch.path() / ("r" + std::to_string(run) + ".json"), ReportFormat::kJson, record);
    EXPECT_NE(json.find(std::string("\"make\": ") + c.json_make + ","), std::string::npos) << json;
  }
}

}  // namespace
