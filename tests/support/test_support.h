#pragma once
// Helpers shared by the tests: fixture pictures, scratch folders, whole-file
// reads and writes, and a scan host that records what the scan reports.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "carving/carving_scan.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A JPEG made by the fixture script (tests/fixtures/make-jpegs), by file name.
Bytes LoadFixture(const std::string& name);

// Bytes that differ from sector to sector and are never zero, so that a
// misplaced or zeroed block shows in a copy.
Bytes PatternBytes(std::size_t size);

Bytes ReadWholeFile(const fs::path& path);
void WriteWholeFile(const fs::path& path, const Bytes& bytes);
// Writes `bytes` at `offset` of an existing file, which grows as needed; a
// gap it leaves reads as zeros and, on most file systems, takes no disk.
void WriteAt(const fs::path& path, std::uint64_t offset, const Bytes& bytes);

// A JPEG stream of `length` bytes (at least 10): a comment segment between
// its start and end markers, which the walk passes over as a whole.
Bytes JpegOfLength(std::size_t length);

// True when libjpeg-turbo's djpeg, run on `file`, decodes it without an
// error or a warning: the judge of what decodes cleanly.
bool DjpegClean(const fs::path& file);
// Whether this build can ask djpeg: a native one can; a Windows build under
// Wine cannot start the host's program, and leaves the judging to the
// native run of the same test.
bool DjpegJudges();

// The names of the regular files in `folder`, sorted.
std::vector<std::string> FileNamesIn(const fs::path& folder);

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A ScanHost that answers from fields and records every call.
class RecordingHost : public ScanHost {
 public:
  struct LogCall {
    bool replace;  // true: replace the text, false: add a line
    std::string text;
  };

  explicit RecordingHost(const AbortFlag& abort) : ScanHost(abort) {}

  NativePath TempFolder() override { return temp_folder.native(); }
  bool DestinationFolder(NativePath* folder) override {
    ++destination_reads;
    *folder = destination.native();
    return !closing;
  }
  void ReplaceLog(const char* text) override { log.push_back({true, text}); }
  void AddLog(const char* text) override { log.push_back({false, text}); }
  void Terminate() override { ++terminate_calls; }
  void Diagnostic(DiagnosticStream stream, const char* text) override {
    (stream == DiagnosticStream::kOutput ? output : errors) += text;
  }

  // The log as the memo would show it: a replace wipes what was there.
  std::vector<std::string> LogLines() const;

  fs::path temp_folder;
  fs::path destination;
  std::vector<LogCall> log;
  std::string output;
  std::string errors;
  int destination_reads = 0;
  bool closing = false;  // DestinationFolder answers that the program is closing
  int terminate_calls = 0;
};
