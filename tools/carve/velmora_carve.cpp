// velmora-carve: the window's carving scan from the command line. It reads an
// image file or a raw drive and writes the pictures found into a folder; the
// input is only ever opened for reading.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "carving/carving_scan.h"
#include "carving/native_file.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const char kUsage[] =
    "Usage: velmora-carve [-v] IMAGE DESTDIR\n"
    "Finds the JPEG pictures that start on a 512-byte boundary of IMAGE (a disk\n"
    "image file or a raw drive) and writes each as MyRestored_NNNN.jpg into\n"
    "DESTDIR, which is created if missing. IMAGE is only read, and no file in\n"
    "DESTDIR is replaced: numbering goes on past the names already taken.\n"
    "\n"
    "  -v, --verbose  name each picture as it is written\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 error, 2 wrong usage, 130 stopped by Ctrl-C.\n";

constexpr double kMegabyte = 1024.0 * 1024.0;

// Set by Ctrl-C; the scan looks at it before every 512-byte step.
AbortFlag g_abort{0};
static_assert(AbortFlag::is_always_lock_free, "the Ctrl-C handler needs a lock-free store");

extern "C" void OnInterrupt(int) {
  g_abort.store(1, std::memory_order_release);
  // A second Ctrl-C ends the program at once, for a read that hangs on a
  // failing drive.
  std::signal(SIGINT, SIG_DFL);
}

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

enum class PathKind { kMissing, kFolder, kFileOrDrive, kOther };

// What a path names, for the checks before the scan. Windows cannot stat a
// raw drive such as \\.\E:; it counts as missing and opening it decides.
PathKind KindOf(const NativePath& path) {
#ifdef _WIN32
  struct _stat64 info;
  if (_wstat64(path.c_str(), &info) != 0) return PathKind::kMissing;
  return (info.st_mode & _S_IFDIR) != 0 ? PathKind::kFolder : PathKind::kFileOrDrive;
#else
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return PathKind::kMissing;
  if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode)) {
    return PathKind::kFileOrDrive;
  }
  return PathKind::kOther;  // a pipe or a socket: opening it could wait forever
#endif
}

// "dest/" and "dest" are one folder; the picture paths in messages should
// not show a doubled separator. A root ("/", "C:\") keeps its separator.
NativePath WithoutTrailingSeparators(NativePath path) {
  auto is_separator = [](PathChar c) { return c == '/' || c == kPathSeparator; };
  while (path.size() > 1 && is_separator(path.back()) && !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / kMegabyte);
  return text;
}

std::string Pictures(std::uint32_t count) {
  return std::to_string(count) + (count == 1 ? " picture" : " pictures");
}

// The progress line on a terminal: one line on stderr, rewritten in place.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressLine(bool enabled, std::int64_t image_size, Clock::time_point start)
      : enabled_(enabled), image_size_(image_size), start_(start) {}

  void Show(std::uint64_t position, std::uint32_t pictures) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // A terminal redrawn more often than this only flickers.
    if (width_ > 0 && now - shown_at_ < std::chrono::milliseconds(250)) return;
    shown_at_ = now;

    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(position) / kMegabyte / seconds : 0;
    char text[160];
    int length;
    if (image_size_ > 0) {
      const double percent =
          100.0 * static_cast<double>(position) / static_cast<double>(image_size_);
      length = std::snprintf(text, sizeof text, "Scanning: %5.1f%% of %s, %.1f MB/s, %s found",
                             percent > 100 ? 100.0 : percent,
                             Megabytes(static_cast<std::uint64_t>(image_size_)).c_str(), rate,
                             Pictures(pictures).c_str());
    } else {
      length = std::snprintf(text, sizeof text, "Scanning: %s, %.1f MB/s, %s found",
                             Megabytes(position).c_str(), rate, Pictures(pictures).c_str());
    }
    if (length < 0) return;
    const std::size_t new_width = static_cast<std::size_t>(length);
    // Blanks cover what a longer line before left on the screen.
    const std::size_t padding = width_ > new_width ? width_ - new_width : 0;
    std::fprintf(stderr, "\r%s%*s", text, static_cast<int>(padding), "");
    std::fflush(stderr);
    width_ = new_width + padding;
  }

  void Clear() {
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    width_ = 0;
  }

 private:
  bool enabled_;
  std::int64_t image_size_;  // -1 where the system cannot tell
  Clock::time_point start_;
  Clock::time_point shown_at_;
  std::size_t width_ = 0;  // characters of the line now on the screen
};

class CommandLineHost : public ScanHost {
 public:
  CommandLineHost(NativePath destination, bool verbose, ProgressLine& progress)
      : ScanHost(g_abort),
        destination_(std::move(destination)),
        verbose_(verbose),
        progress_(progress) {}

  NativePath TempFolder() override { return NativePath(); }  // CarveImage never asks
  bool DestinationFolder(NativePath* folder) override {
    *folder = destination_;
    return true;
  }
  void ReplaceLog(const char* text) override { last_log = text; }
  void AddLog(const char* text) override { last_log = text; }

  // Failures come back in the outcome and get a message of their own, so the
  // scan's error stream is dropped; its output is the verbose listing.
  void Diagnostic(DiagnosticStream stream, const char* text) override {
    if (stream != DiagnosticStream::kOutput || !verbose_) return;
    progress_.Clear();
    std::fputs(text, stdout);
    std::fflush(stdout);
  }

  void Progress(std::uint64_t step_position, std::uint32_t pictures_written) override {
    progress_.Show(step_position, pictures_written);
  }

  std::string last_log;  // the scan's latest log text, such as "Error, failed to write: NAME"

 private:
  NativePath destination_;
  bool verbose_;
  ProgressLine& progress_;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "velmora-carve: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "velmora-carve: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

int CannotOpen(const NativePath& image, int error) {
  return Fail("cannot open " + PathToUtf8(image) + ": " + std::strerror(error));
}

int Carve(const NativePath& image, const NativePath& destination, bool verbose) {
  const std::string image_text = PathToUtf8(image);
  const std::string destination_text = PathToUtf8(destination);

  // The input is checked before anything is created for the output.
  switch (KindOf(image)) {
    case PathKind::kFolder:
      return CannotOpen(image, EISDIR);
    case PathKind::kOther:
      return Fail("cannot open " + image_text + ": not a file or a drive");
    default:
      break;
  }
  std::int64_t image_size;
  {
    int error = 0;
    NativeFile probe = OpenForReading(image, &error);
    if (!probe.IsOpen()) return CannotOpen(image, error);
    image_size = probe.Size();
  }

  const PathKind destination_kind = KindOf(destination);
  if (destination_kind != PathKind::kMissing && destination_kind != PathKind::kFolder) {
    return Fail(destination_text + " is not a folder");
  }
  if (const int error = CreateFolders(destination)) {
    return Fail("cannot create folder " + destination_text + ": " + std::strerror(error));
  }

  const auto start = ProgressLine::Clock::now();
  ProgressLine progress(StderrIsTerminal(), image_size, start);
  CommandLineHost host(destination, verbose, progress);
  std::signal(SIGINT, OnInterrupt);
  const ScanOutcome outcome = CarveImage(image, host);
  std::signal(SIGINT, SIG_DFL);
  progress.Clear();
  const double seconds = std::chrono::duration<double>(ProgressLine::Clock::now() - start).count();

  switch (outcome.end) {
    case ScanEnd::kCannotOpenImage:
      return CannotOpen(outcome.failed_path, outcome.error);
    case ScanEnd::kNoMemory:
      return Fail("not enough memory to scan " + image_text);
    case ScanEnd::kPictureFailed: {
      const std::string reason = outcome.error != 0 ? std::strerror(outcome.error) : host.last_log;
      return Fail("cannot write " + PathToUtf8(outcome.failed_path) + ": " + reason);
    }
    case ScanEnd::kStopped:
    case ScanEnd::kStoppedBeforeStart:
      std::printf("velmora-carve: stopped; %s written to %s\n",
                  Pictures(outcome.pictures_written).c_str(), destination_text.c_str());
      return 130;
    case ScanEnd::kFinished:
      break;
  }

  std::printf("velmora-carve: %s written to %s (scanned %s in %.1f s)\n",
              Pictures(outcome.pictures_written).c_str(), destination_text.c_str(),
              Megabytes(outcome.bytes_scanned).c_str(), seconds);
  if (outcome.read_failed) {
    std::fflush(stdout);
    return Fail("read error at byte " + std::to_string(outcome.bytes_scanned) + " of " +
                image_text + "; the rest was not scanned");
  }
  return 0;
}

int Run(const std::vector<NativePath>& arguments) {
  bool verbose = false;
  std::vector<NativePath> operands;
  for (const NativePath& argument : arguments) {
    if (argument.size() < 2 || argument[0] != '-') {  // "-" is a file name
      operands.push_back(argument);
    } else if (argument == PathFromAscii("-h") || argument == PathFromAscii("--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argument == PathFromAscii("--version")) {
      std::puts("velmora-carve " VELMORA_VERSION);
      return 0;
    } else if (argument == PathFromAscii("-v") || argument == PathFromAscii("--verbose")) {
      verbose = true;
    } else {
      return Usage("unknown option " + PathToUtf8(argument));
    }
  }
  if (operands.size() != 2) return Usage("expected IMAGE and DESTDIR");
  return Carve(operands[0], WithoutTrailingSeparators(operands[1]), verbose);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(std::vector<NativePath>(argv + 1, argv + argc)); }
#else
int main(int argc, char** argv) { return Run(std::vector<NativePath>(argv + 1, argv + argc)); }
#endif
