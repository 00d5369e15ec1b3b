/*
 * Gives tests their files and data: fixtures, repeatable pattern bytes, tiny JPEG files, scratch
 * folders that remove themselves, and a look at what a run logged or wrote. The file helpers work
 * in binary and throw where a file cannot be opened, so a test stops there.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

Bytes LoadFixture(const std::string& name) {
  return ReadWholeFile(fs::path(VELMORA_FIXTURE_DIR) / name);
}

// A xorshift from a fixed seed, so a shorter result is the start of a longer one. Setting the low
// bit keeps each byte odd and thus never 0.
Bytes PatternBytes(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 0x9E3779B9u;
  for (std::uint8_t& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state | 1);
  }
  return bytes;
}

Bytes ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteAt(const fs::path& path, std::uint64_t offset, const Bytes& bytes) {
  // Opening for both in and out keeps the bytes around the write and fails when the file does not
  // exist.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write into " + path.string());
}

Bytes JpegOfLength(std::size_t length) {
  if (length < 10 || length > 0xFFFF + 6) throw std::invalid_argument("no such JPEG length");
  // The markers take 6 bytes; the length field counts the rest, itself included. Length 300 gives
  // 294, stored as 0x01 0x26, with 292 letters after it.
  const std::size_t segment = length - 6;  // what the comment's length field counts
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xFE, static_cast<std::uint8_t>(segment >> 8),
                static_cast<std::uint8_t>(segment & 0xFF)};
  jpeg.resize(length - 2, 'c');
  jpeg.push_back(0xFF);
  jpeg.push_back(0xD9);
  return jpeg;
}

std::vector<std::string> FileNamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ScratchFolder::ScratchFolder() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = fs::temp_directory_path() /
          ("velmora-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Gives the owner access back first, or the removal could fail; the error codes keep the
  // destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::vector<std::string> RecordingHost::LogLines() const {
  std::vector<std::string> lines;
  for (const LogCall& call : log) {
    // A replacing call drops all lines so far, not just the last: a, b, then c replacing leaves c
    // alone.
    if (call.replace) lines.clear();
    lines.push_back(call.text);
  }
  return lines;
}

bool DjpegJudges() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

bool DjpegClean(const fs::path& file) {
  const std::string command = "djpeg -outfile /dev/null '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string said;
  char piece[256];
  while (std::fgets(piece, sizeof piece, pipe) != nullptr) said += piece;
  // pclose stands first in the test so that the pipe is closed even when djpeg said something.
  return pclose(pipe) == 0 && said.empty();
}
