#pragma once
// velmora-carve's CSV reports as the tests read them back.

#include <filesystem>
#include <string>
#include <vector>

using CsvRow = std::vector<std::string>;

// RFC 4180: CRLF line ends, fields quoted where they hold a comma, a quote or
// a line break, quotes doubled inside. A last line without its CRLF fails the
// test.
std::vector<CsvRow> ParseCsv(const std::string& text);

// A file's bytes as they are (ReadOutput drops the CRs of Windows text mode).
std::string ReadText(const std::filesystem::path& path);
