/*
 * Splits CSV text into rows in one pass, where a flag decides whether commas and CRLFs separate or
 * are data.
 */
#include "tests/e2e/report_csv.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

std::vector<CsvRow> ParseCsv(const std::string& text) {
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Must precede the closing-quote test: "a""b" yields a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      ++i;
    } else {
      // A lone CR or LF outside quotes also lands here as data.
      field += c;
    }
  }
  // Non-fatal, so the complete rows are still returned, without the unfinished one.
  EXPECT_TRUE(row.empty() && field.empty() && !quoted) << "the last line lacks its CRLF";
  return rows;
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}
