/*
 * Controls the faulty drive through files in its control folder and reads back what it logged. A
 * test sets a card, reads it through a new open, then fetches the log; setting another card
 * empties that log. The thread queries use Linux's /proc, so a test can tell when a logged reader
 * can no longer add reads.
 */
#include "tests/support/faulty_drive.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

const fs::path kControl = VELMORA_FAULTY_CONTROL;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open leaves the stream in a failed state, so this one check covers opening as well as
  // writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string FaultyDriveUnavailable() {
  std::ifstream reason(kControl / "unavailable");
  if (reason) {
    std::string text;
    std::getline(reason, text);
    return text;
  }
  // With an error code, a failed lookup makes exists return false and counts as not mounted,
  // instead of throwing.
  std::error_code ignored;
  if (!fs::exists(FaultyCardFile(), ignored)) {
    return "the faulty drive is not mounted: run the test through ctest, whose fixture "
           "faulty_drive mounts it";
  }
  return "";
}

void SetFaultyCard(const Bytes& card, const std::string& faults) {
  WriteWholeFile(kControl / "card.img", card);
  WriteText(kControl / "faults", faults);
  // Emptied last, which also discards reads logged while the card and faults were being replaced.
  // The drive opens the log anew for each line, so truncating it here does not disturb later
  // entries.
  WriteText(kControl / "reads.log", "");
}

void SetFaultyCardOfSize(const Bytes& start, std::uint64_t size, const std::string& faults) {
  WriteWholeFile(kControl / "card.img", start);
  // Growing the file adds the zeros; a size below that of `start` would cut the card short
  // instead.
  fs::resize_file(kControl / "card.img", size);
  WriteText(kControl / "faults", faults);
  WriteText(kControl / "reads.log", "");
}

fs::path FaultyCardFile() { return VELMORA_FAULTY_CARD; }

std::vector<DriveRead> FaultyDriveReads() {
  // A log that cannot be opened gives an empty list, the same as no reads.
  std::ifstream log(kControl / "reads.log");
  std::vector<DriveRead> reads;
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    DriveRead read;
    std::string outcome;
    if (!(fields >> read.offset >> read.length >> outcome >> read.reader)) {
      throw std::runtime_error("a line of the read log is not understood: " + line);
    }
    // A short answer did deliver bytes, so it counts as ok, and `length` is then what was
    // delivered.
    read.ok = outcome != "error";
    read.short_answer = outcome == "short";
    reads.push_back(read);
  }
  return reads;
}

namespace {

// Wine's drive Z: is the Linux root, and Wine opens files from within the
// calling process, so /proc (and /proc/self) read the same from either.
fs::path LinuxProc(const std::string& below) {
#ifdef _WIN32
  return "Z:/proc/" + below;
#else
  return "/proc/" + below;
#endif
}

}  // namespace

bool DriveReaderEnded(long reader) {
  std::ifstream in(LinuxProc(std::to_string(reader) + "/stat"));
  std::string text;
  if (!in || !std::getline(in, text)) return true;
  // "TID (COMMAND) STATE ...": the command may hold spaces and parentheses.
  const std::size_t close = text.rfind(')');
  // Text without a state field is treated like a missing thread: ended.
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  // Skips the parenthesis and the space: in "71 (a) b) S 1" the last ")" leads to S.
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

std::vector<long> DriveReadersOfThisProgram() {
  std::vector<long> threads;
  std::error_code error;
  // If the folder cannot be opened, the loop runs zero times and the check after it throws. The
  // entries are named by thread id, which stol relies on.
  for (const fs::directory_entry& entry : fs::directory_iterator(LinuxProc("self/task"), error)) {
    threads.push_back(std::stol(entry.path().filename().string()));
  }
  if (error) throw std::runtime_error("cannot list this program's threads: " + error.message());
  return threads;
}
