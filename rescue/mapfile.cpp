/*
 * Turns a rescue map into mapfile text and such text back into a map. Reading goes line by line:
 * the first line with fields is the status line, and later ones are blocks appended to the map. A
 * block has to begin where the one before ended, so the ranges built stay contiguous from 0, with
 * equal neighbours merged. The first line that breaks a rule ends the reading, and the result then
 * carries only the error, not the map read so far.
 */
#include "rescue/mapfile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(std::uint64_t value) {
  char text[24];
  // Eight digits are the least, not the most: 512 gives 0x00000200, and a full 64-bit value takes
  // 19 chars with its terminator.
  std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
  return text;
}

// strchr also finds the terminator of its string, so '\0' has to be ruled out first.
bool IsRangeStatus(char c) { return c != '\0' && std::strchr("?*/-+", c) != nullptr; }

// The fields of a line, without its comment: '#' at the start or after
// white space starts one.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool after_space = true;
  for (const char c : line) {
    if (c == '#' && after_space) break;
    // Counting '\r' as white space lets lines that end in CR LF read the same.
    after_space = c == ' ' || c == '\t' || c == '\r';
    if (after_space) {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

bool Number(const std::string& text, std::uint64_t* value) {
  // strtoull takes a sign and would turn "-1" into the largest value.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  // errno tells of a value past 64 bits, *end of characters left over, as in "12k".
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = parsed;
  return true;
}

MapfileRead Fail(std::size_t line, const char* what) {
  MapfileRead read;
  read.error = "line " + std::to_string(line) + ": " + what;
  return read;
}

}  // namespace

std::string FormatMapfile(const RescueMap& map, std::string_view written_by) {
  std::string text = "# Mapfile. Created by ";
  text.append(written_by);
  text += "\n# current_pos  current_status  current_pass\n";
  text += Hex(map.current_pos) + "     " + map.current_status + "               " +
          std::to_string(map.current_pass) + "\n";
  text += "#      pos        size  status\n";
  for (const MapRange& range : map.ranges) {
    text += Hex(range.pos) + "  " + Hex(range.size) + "  " + static_cast<char>(range.status) + "\n";
  }
  return text;
}

MapfileRead ParseMapfile(std::string_view text) {
  MapfileRead read;
  bool status_line_seen = false;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    ++line_number;
    const std::vector<std::string> fields = Fields(line);
    if (fields.empty()) continue;
    if (!status_line_seen) {
      // current_pos current_status [current_pass]: older versions wrote no pass.
      std::uint64_t pos = 0;
      std::uint64_t pass = 1;
      // Without a third field the pass stays 1; the upper limit keeps the cast to int in range.
      if (fields.size() < 2 || fields.size() > 3 || !Number(fields[0], &pos) ||
          fields[1].size() != 1 || std::strchr("?*/-FG+", fields[1][0]) == nullptr ||
          (fields.size() == 3 && (!Number(fields[2], &pass) || pass == 0 || pass > 1000000))) {
        return Fail(line_number, "not a status line (current_pos current_status current_pass)");
      }
      read.map.current_pos = pos;
      read.map.current_status = fields[1][0];
      read.map.current_pass = static_cast<int>(pass);
      status_line_seen = true;
      continue;
    }
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    if (fields.size() != 3 || !Number(fields[0], &pos) || !Number(fields[1], &size) ||
        fields[2].size() != 1 || !IsRangeStatus(fields[2][0])) {
      return Fail(line_number, "not a block line (pos size status)");
    }
    const std::uint64_t end = MapEnd(read.map);
    if (pos < end) return Fail(line_number, "the block overlaps the one before");
    // Only the first block may leave a gap: one at 4096 puts a non-tried range of 4096 bytes
    // before it.
    if (read.map.ranges.empty() && pos > 0) {
      read.map.ranges.push_back(MapRange{0, pos, RangeStatus::kNonTried});
    } else if (pos > end) {
      return Fail(line_number, "a gap before the block");
    }
    // Compared by subtraction, since pos + size could wrap.
    if (size > kUnknownEnd - pos) return Fail(line_number, "the block ends past 2^64");
    if (size == 0) continue;
    // The enum's values are the mapfile's own characters, and IsRangeStatus has let only those
    // through.
    const RangeStatus status = static_cast<RangeStatus>(fields[2][0]);
    if (!read.map.ranges.empty() && read.map.ranges.back().status == status) {
      read.map.ranges.back().size += size;
    } else {
      read.map.ranges.push_back(MapRange{pos, size, status});
    }
  }
  if (!status_line_seen) return Fail(line_number, "no status line");
  read.ok = true;
  return read;
}
