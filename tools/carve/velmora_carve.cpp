// velmora-carve: the window's carving scan from the command line. It reads an
// image file or a raw drive and writes the pictures found into a folder; the
// input is only ever opened for reading.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "carving/carving_scan.h"
#include "carving/native_file.h"
#include "carving/picture_facts.h"
#include "rescue/mapfile.h"
#include "tools/carve/carve_options.h"
#include "tools/carve/contact_sheet.h"
#include "tools/carve/ctrl_c_watch.h"
#include "tools/carve/content_hash.h"
#include "tools/carve/dated_names.h"
#include "tools/carve/duplicate_index.h"
#include "tools/carve/picture_report.h"
#include "tools/carve/progress_line.h"
#include "tools/carve/source_drive.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

const char kUsage[] =
    "Usage: velmora-carve [OPTIONS] IMAGE DESTDIR\n"
    "Finds the JPEG pictures that start on a 512-byte boundary of IMAGE (a disk\n"
    "image file or a raw drive) and writes each as MyRestored_NNNN.jpg into\n"
    "DESTDIR, which is created if missing. IMAGE is only read, and no file in\n"
    "DESTDIR is replaced: numbering goes on past the names already taken.\n"
    "\n"
    "  -v, --verbose             name each picture as it is written\n"
    "      --decode              decode every picture: write only those that decode\n"
    "                            whole as they are, join a picture split into two\n"
    "                            pieces, keep the intact rows of a damaged one as\n"
    "                            NNNN_partial.jpg; the report says which is which\n"
    "                            (status, decoded, fragments); slower\n"
    "      --threads N           decode on N threads (1 to 16); by default one per\n"
    "                            core, at most 8. The pictures are the same for any N\n"
    "      --report FILE         list the pictures written in FILE, a new .csv or\n"
    "                            .json file: name, offset, size, dimensions, coding,\n"
    "                            the Exif date taken, make, model, orientation, and\n"
    "                            the bytes of each that could not be read\n"
    "      --html FILE           a contact sheet of them in FILE, a new web page,\n"
    "                            usually DESTDIR/index.html\n"
    "      --min-size BYTES      write no picture shorter than BYTES (suffixes k, M)\n"
    "      --min-dimensions WxH  write no picture smaller than W x H in both\n"
    "                            directions (camera thumbnails are 160x120)\n"
    "      --by-date             name each picture by its Exif date taken, in a\n"
    "                            folder per year and month (2023/2023-07/\n"
    "                            2023-07-14_09-26-53.jpg), those without a date in\n"
    "                            undated/; exact duplicates are written once\n"
    "      --map FILE            write what was read, what failed and what was never\n"
    "                            tried into FILE, a new GNU ddrescue mapfile\n"
    "      --image-map FILE      IMAGE is a copy made with this mapfile (by ddrescue\n"
    "                            or dd.exe --map): what it does not mark as rescued\n"
    "                            counts as unreadable\n"
    "  -h, --help                show this help and exit\n"
    "      --version             show the version and exit\n"
    "\n"
    "IMAGE is read as data-rescue tools read a failing drive: what reads easily\n"
    "first, then back for what was skipped. What cannot be read counts as zeros;\n"
    "pictures in what was read on the way back come after the others. The summary\n"
    "counts the sectors that failed and the bytes never tried. DESTDIR must not\n"
    "lie on the drive IMAGE is, or inside IMAGE's own mount: writing there could\n"
    "overwrite the very pictures being looked for.\n"
    "\n"
    "Exit status: 0 done, 1 error or reading stopped early (the drive gone),\n"
    "2 wrong usage or a DESTDIR on the drive being read, 3 done but some sectors\n"
    "could not be read (pictures crossing them may be damaged), 130 stopped by\n"
    "Ctrl-C.\n";

// A finished scan that met unreadable sectors.
constexpr int kExitUnreadable = 3;

// Set by Ctrl-C (CtrlCWatch); the scan looks at it before every 512-byte step.
AbortFlag g_abort{0};
static_assert(AbortFlag::is_always_lock_free, "the Ctrl-C handler needs a lock-free store");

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

// The scan writes only into a full path (on Windows "pictures" or
// "\\pictures" would depend on the current drive), so a relative destination
// is made full for it; messages show it as typed.
NativePath FullDestination(const NativePath& destination) {
  if (IsFullPath(destination)) return destination;
#ifdef _WIN32
  if (wchar_t* full = _wfullpath(nullptr, destination.c_str(), 0)) {
    NativePath made(full);
    std::free(full);
    return made;
  }
#else
  if (char* current = getcwd(nullptr, 0)) {
    NativePath made = JoinPath(current, destination);
    std::free(current);
    return made;
  }
#endif
  return destination;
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

// The scan's host for the command line: the size filters, the report and the
// contact sheet, the progress line and the verbose listing, and with
// --by-date the names by date and the duplicates left out.
class CommandLineHost : public ScanHost {
 public:
  CommandLineHost(const CarveOptions& options, NativePath destination, ProgressLine& progress)
      : ScanHost(g_abort),
        options_(options),
        destination_(std::move(destination)),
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
    if (stream != DiagnosticStream::kOutput || !options_.verbose) return;
    progress_.Clear();
    std::fputs(text, stdout);
    std::fflush(stdout);
  }

  void Progress(std::uint64_t step_position, std::uint32_t pictures_written) override {
    progress_.Show(step_position, pictures_written);
  }

  bool KeepPicture(const FoundPicture& found) override {
    facts_ = ReadPictureFacts(found.bytes, found.length);
    // A stream without a frame header counts as 0 x 0.
    const bool too_short = options_.size_filter && found.length < options_.min_size;
    const bool too_small = options_.dimension_filter && facts_.width < options_.min_width &&
                           facts_.height < options_.min_height;
    if (too_short || too_small) {
      ++skipped;
      return false;
    }
    return !options_.by_date || !IsDuplicate(found);
  }

  bool CreatePictureFile(const FoundPicture& found, const NativePath& folder,
                         PictureFile* picture) override {
    if (!options_.by_date) return false;
    const bool partial = found.check != nullptr && found.check->status == PictureStatus::kPartial;
    *picture = CreateDatedPicture(folder, facts_.exif.taken, &undated_counter_, partial);
    created_path_ = picture->path;
    return true;
  }

  void PictureWritten(const FoundPicture& found, const std::string& file_name) override {
    PictureRecord record;
    record.file = file_name;
    record.offset = found.offset;
    record.length = found.length;
    record.facts = facts_;
    record.unreadable = found.unreadable;
    if (found.check != nullptr) {
      record.checked = true;
      record.status = PictureStatusName(found.check->status);
      record.decoded = found.check->decoded;
      for (const Fragment& fragment : found.check->fragments) {
        if (!record.fragments.empty()) record.fragments += ' ';
        record.fragments += std::to_string(fragment.offset) + ":" + std::to_string(fragment.length);
      }
      ++statuses[static_cast<std::size_t>(found.check->status)];
    }
    if (report != nullptr) report->Add(record);
    if (sheet != nullptr) sheet->Add(record);
    if (options_.by_date) written_.Add(hash_, found.length, created_path_, file_name);
  }

  std::string last_log;  // the scan's latest log text, such as "Error, failed to write: NAME"
  std::uint32_t skipped = 0;
  std::uint32_t duplicates = 0;  // copies of a picture written before, not written again
  std::uint32_t statuses[4] = {};  // by PictureStatus, with --decode
  PictureReport* report = nullptr;
  ContactSheet* sheet = nullptr;

 private:
  // A stream whose bytes this run wrote already goes into the report as a
  // copy of that file, and not into a file of its own.
  bool IsDuplicate(const FoundPicture& found) {
    hash_ = ContentHash(found.bytes, found.length);
    const std::string original = written_.Find(found.bytes, found.length, hash_);
    if (original.empty()) return false;
    ++duplicates;
    if (options_.verbose) {
      progress_.Clear();
      std::printf("Not written again: the picture at byte %" PRIu64 " is a copy of %s\n",
                  found.offset, original.c_str());
      std::fflush(stdout);
    }
    PictureRecord record{"", found.offset, found.length, facts_, found.unreadable};
    record.duplicate_of = original;
    if (report != nullptr) report->Add(record);
    return true;
  }

  const CarveOptions& options_;
  NativePath destination_;
  ProgressLine& progress_;
  PictureFacts facts_;  // of the stream KeepPicture was last asked about
  // --by-date: the content of the pictures written, the hash of the stream
  // KeepPicture was last asked about, the file made for it, and the numbers
  // of the pictures without a date.
  DuplicateIndex written_;
  std::uint64_t hash_ = 0;
  NativePath created_path_;
  int undated_counter_ = 0;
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

std::string CannotCreate(const TextOutput& output) {
  return "cannot create " + PathToUtf8(output.path()) + ": " + std::strerror(output.error());
}

// "3 pictures written to DEST", with the duplicates left out under --by-date
// and the skipped count where a size filter was given.
std::string WrittenText(const CarveOptions& options, std::uint32_t written,
                        const CommandLineHost& host, const std::string& destination) {
  std::string text = Pictures(written) + " written to " + destination;
  if (options.by_date) {
    text += ", " + std::to_string(host.duplicates) +
            (host.duplicates == 1 ? " exact duplicate" : " exact duplicates") +
            " not written again";
  }
  if (options.size_filter || options.dimension_filter) {
    text += ", " + std::to_string(host.skipped) + " skipped as too small";
  }
  return text;
}

// " (5 complete, 1 joined, 2 partial, 0 damaged)"
std::string StatusText(const std::uint32_t (&statuses)[4]) {
  std::string text = " (";
  for (std::size_t status = 0; status < 4; ++status) {
    if (status > 0) text += ", ";
    text += std::to_string(statuses[status]) + " " +
            PictureStatusName(static_cast<PictureStatus>(status));
  }
  return text + ")";
}

// "; 8 unreadable sectors counted as zeros, the first at byte F, the last at
// byte L" and "; N bytes (M MiB) never tried ...", or "" when every sector read.
std::string UnreadableText(const UnreadableSectors& unreadable) {
  std::string text;
  if (unreadable.count == 1) {
    text = "; 1 unreadable sector counted as zeros, at byte " + std::to_string(unreadable.first);
  } else if (unreadable.count > 1) {
    text = "; " + std::to_string(unreadable.count) +
           " unreadable sectors counted as zeros, the first at byte " +
           std::to_string(unreadable.first) + ", the last at byte " +
           std::to_string(unreadable.last);
  }
  if (unreadable.untried_bytes > 0) {
    char untried[160];
    std::snprintf(untried, sizeof untried,
                  "; %" PRIu64
                  " bytes (%.1f MiB) never tried within the limit of failed reads, "
                  "counted as zeros",
                  unreadable.untried_bytes,
                  static_cast<double>(unreadable.untried_bytes) / 1048576.0);
    text += untried;
  }
  return text;
}

// The whole of a small file, such as a mapfile.
bool ReadSmallFile(const NativePath& path, std::string* text, int* error) {
  NativeFile file = OpenForReading(path, error);
  if (!file.IsOpen()) return false;
  char piece[65536];
  for (std::uint64_t at = 0;;) {
    const std::int64_t count = file.ReadAt(at, piece, sizeof piece);
    if (count == 0) return true;
    if (count < 0) {
      *error = EIO;
      return false;
    }
    text->append(piece, static_cast<std::size_t>(count));
    at += static_cast<std::uint64_t>(count);
  }
}

// The rescue's map as a new mapfile; "" or what went wrong.
std::string WriteMap(const NativePath& path, const RescueMap& map) {
  const std::string text = FormatMapfile(map, "velmora-carve " VELMORA_VERSION);
  int error = 0;
  NativeFile file = CreateExclusive(path, &error);
  if (file.IsOpen() && (!file.WriteAll(text.data(), text.size()) || !file.Close())) error = errno;
  if (error == 0) return "";
  return "cannot write the map " + PathToUtf8(path) + ": " + std::strerror(error);
}

int Carve(const CarveOptions& options) {
  const NativePath& image = options.operands[0];
  const NativePath destination = WithoutTrailingSeparators(options.operands[1]);
  const std::string image_text = PathToUtf8(image);
  const std::string destination_text = PathToUtf8(destination);

  ReportFormat report_format = ReportFormat::kCsv;
  if (!options.report.empty() && !ReportFormatFor(options.report, &report_format)) {
    return Usage("the report's name must end in .csv or .json");
  }
  if (!options.report.empty() && options.report == options.html) {
    return Usage("the report and the contact sheet need names of their own");
  }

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

  // The map the image was made with, read before anything is written.
  ScanInput input;
  input.check_pictures = options.decode;
  input.threads = options.threads;
  RescueMap image_map;
  if (!options.image_map.empty()) {
    std::string text;
    int error = 0;
    if (!ReadSmallFile(options.image_map, &text, &error)) {
      return Fail("cannot read the map " + PathToUtf8(options.image_map) + ": " +
                  std::strerror(error));
    }
    MapfileRead read = ParseMapfile(text);
    if (!read.ok) {
      return Fail(PathToUtf8(options.image_map) + " is not a mapfile: " + read.error);
    }
    image_map = std::move(read.map);
    input.image_map = &image_map;
  }

  // Before anything is written: not onto the drive being read.
  for (const NativePath* output : {&destination, &options.report, &options.html, &options.map}) {
    if (output->empty()) continue;
    const std::string where = DestinationOnSource(image, *output);
    if (!where.empty()) {
      return Usage(PathToUtf8(*output) + " lies " + where + ", " + image_text +
                   ": writing there could overwrite the deleted pictures; choose a folder on "
                   "another drive");
    }
  }

  const PathKind destination_kind = KindOf(destination);
  if (destination_kind != PathKind::kMissing && destination_kind != PathKind::kFolder) {
    return Fail(destination_text + " is not a folder");
  }
  for (const NativePath* output : {&options.report, &options.html, &options.map}) {
    if (!output->empty() && KindOf(*output) != PathKind::kMissing) {
      return Fail(PathToUtf8(*output) + " exists already; velmora-carve replaces no file");
    }
  }
  if (const int error = CreateFolders(destination)) {
    return Fail("cannot create folder " + destination_text + ": " + std::strerror(error));
  }

  const auto start = ProgressLine::Clock::now();
  ProgressLine progress(StderrIsTerminal(), image_size, start);
  CommandLineHost host(options, FullDestination(destination), progress);
  PictureReport report;
  ContactSheet sheet;
  if (!options.report.empty()) {
    if (!report.Create(options.report, report_format, options.decode, options.by_date)) {
      return Fail(CannotCreate(report.output()));
    }
    host.report = &report;
  }
  if (!options.html.empty()) {
    if (!sheet.Create(options.html, destination, image_text, options.by_date)) {
      report.Finish();
      return Fail(CannotCreate(sheet.output()));
    }
    host.sheet = &sheet;
  }

  std::optional<CtrlCWatch> ctrl_c(std::in_place, g_abort);
  const ScanOutcome outcome = CarveImage(image, host, input);
  ctrl_c.reset();
  progress.Clear();
  const double seconds = std::chrono::duration<double>(ProgressLine::Clock::now() - start).count();

  // Finished on every way out, so they list what was written.
  std::string output_failure;
  if (!options.map.empty() && outcome.end != ScanEnd::kCannotOpenImage &&
      outcome.end != ScanEnd::kNoMemory) {
    output_failure = WriteMap(options.map, outcome.map);
  }
  for (std::pair<bool, const TextOutput*> finished :
       {std::make_pair(host.report == nullptr || report.Finish(), &report.output()),
        std::make_pair(host.sheet == nullptr || sheet.Finish(), &sheet.output())}) {
    if (!finished.first && output_failure.empty()) {
      output_failure = "cannot write " + PathToUtf8(finished.second->path()) + ": " +
                       std::strerror(finished.second->error());
    }
  }

  std::string written =
      WrittenText(options, outcome.pictures_written, host, destination_text);
  if (options.decode) written += StatusText(host.statuses);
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
      std::printf("velmora-carve: stopped; %s\n", written.c_str());
      if (!output_failure.empty()) Fail(output_failure);
      return 130;
    case ScanEnd::kFinished:
      break;
  }

  std::printf("velmora-carve: %s (scanned %s in %.1f s)%s\n", written.c_str(),
              Megabytes(outcome.bytes_scanned).c_str(), seconds,
              UnreadableText(outcome.unreadable).c_str());
  std::fflush(stdout);
  if (!output_failure.empty()) return Fail(output_failure);
  if (outcome.read_failed) {
    return Fail("reading " + image_text + " stopped at byte " + std::to_string(outcome.stopped_at) +
                ": the drive is gone or nothing more can be read; the rest was not scanned");
  }
  // An input that gave nothing at all (a device whose size reads as 0, say)
  // was not scanned: no success.
  if (MapEnd(outcome.map) == 0) {
    return Fail(image_text + " gave no data to read: nothing was scanned");
  }
  const bool unreadable = outcome.unreadable.count > 0 || outcome.unreadable.untried_bytes > 0;
  return unreadable ? kExitUnreadable : 0;
}

int Run(const std::vector<NativePath>& arguments) {
  CarveOptions options;
  std::string problem;
  switch (ParseCarveArguments(arguments, &options, &problem)) {
    case CommandLine::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case CommandLine::kVersion:
      std::puts("velmora-carve " VELMORA_VERSION);
      return 0;
    case CommandLine::kWrongUsage:
      return Usage(problem);
    case CommandLine::kCarve:
      break;
  }
  return Carve(options);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(std::vector<NativePath>(argv + 1, argv + argc)); }
#else
int main(int argc, char** argv) { return Run(std::vector<NativePath>(argv + 1, argv + argc)); }
#endif
