#include "imaging/copy_verdict.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// The output's lines, split at carriage returns and line feeds alike: the
// progress lines end in a carriage return only.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const char* start) {
  return text.compare(0, std::char_traits<char>::length(start), start) == 0;
}

// The number at the start of `line` when `after` follows it; false otherwise.
bool LeadingNumber(const std::string& line, const char* after, std::uint64_t* number) {
  std::size_t digits = 0;
  std::uint64_t value = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9' && digits < 19) {
    value = value * 10 + static_cast<std::uint64_t>(line[digits] - '0');
    ++digits;
  }
  if (digits == 0 || line.compare(digits, std::char_traits<char>::length(after), after) != 0) {
    return false;
  }
  *number = value;
  return true;
}

struct CopySummary {
  bool has_bytes = false;
  std::uint64_t bytes = 0;        // "N bytes (...) copied"
  std::uint64_t unreadable = 0;   // "K unreadable sector(s) written as zeros..."
  std::string where_unreadable;   // ", the first at byte F, the last at byte L" or ", at byte F"
  std::uint64_t untried = 0;      // "B bytes (...) never tried within the limit ..."
  std::string failure;            // the "dd: " line without its "dd: "
};

CopySummary ReadSummary(const std::string& output) {
  CopySummary summary;
  for (const std::string& line : LinesOf(output)) {
    std::uint64_t number = 0;
    if (StartsWith(line, "dd: ")) {
      summary.failure = line.substr(4);
    } else if (LeadingNumber(line, " bytes (", &number) &&
               line.find(" never tried within the limit of failed reads") != std::string::npos) {
      summary.untried = number;
    } else if (LeadingNumber(line, " bytes (", &number)) {
      summary.has_bytes = true;
      summary.bytes = number;
    } else if (LeadingNumber(line, " unreadable sector", &number)) {
      const std::size_t zeros = line.find("written as zeros");
      if (zeros == std::string::npos) continue;
      summary.unreadable = number;
      summary.where_unreadable = line.substr(zeros + std::char_traits<char>::length("written as zeros"));
    }
  }
  return summary;
}

std::string Mebibytes(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%" PRIu64 " bytes (%.1f MiB)", bytes,
                static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// What could not be read, in one sentence: the sectors that failed, and apart
// from them what the copy never tried within its limit of failed reads.
std::string UnreadableLine(const CopySummary& summary) {
  std::string line;
  if (summary.unreadable > 0) {
    const bool one = summary.unreadable == 1 && summary.untried == 0;
    line = std::to_string(summary.unreadable) + (summary.unreadable == 1 ? " sector" : " sectors") +
           " of the drive could not be read and " + (summary.unreadable == 1 ? "was" : "were") +
           " written into the disk image as zeros" + summary.where_unreadable;
    if (summary.untried > 0) {
      line += ", and " + Mebibytes(summary.untried) +
              " beside them were never tried within the limit of failed reads and were written "
              "as zeros too";
    }
    return line + "; " + (one ? "a picture that crosses it" : "pictures that cross them") +
           " may be damaged.";
  }
  return Mebibytes(summary.untried) +
         " of the drive were never tried within the limit of failed reads and were written into "
         "the disk image as zeros; pictures that cross them may be damaged.";
}

}  // namespace

ImageOrigin JudgeCopy(const CopyEnd& end) {
  ImageOrigin origin;
  const char kRestNotSearched[] = "; the rest of the drive was not searched.";
  if (!end.started) {
    origin.whole_drive = false;
    origin.closing_note =
        "The disk image is incomplete: the copy tool dd.exe could not be started, so nothing of "
        "the drive was copied and the drive was not searched.";
    return origin;
  }
  const CopySummary summary = ReadSummary(end.output_tail);
  if (end.exit_code == 0) {
    if (summary.unreadable > 0 || summary.untried > 0) origin.closing_note = UnreadableLine(summary);
    return origin;
  }
  origin.whole_drive = false;
  std::string how_far = summary.has_bytes ? "only the first " + Mebibytes(summary.bytes) +
                                                " of the drive were copied"
                                          : "the copy did not reach the end of the drive";
  const std::string why = !summary.failure.empty()
                              ? summary.failure
                              : "the copy tool ended with exit code " + std::to_string(end.exit_code);
  origin.closing_note = "The disk image is incomplete: " + how_far + " (" + why + ")" +
                        kRestNotSearched;
  if (summary.unreadable > 0 || summary.untried > 0) {
    origin.closing_note += " " + UnreadableLine(summary);
  }
  return origin;
}
