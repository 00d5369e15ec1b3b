#include "carving/carving_scan.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "carving/fixed_text.h"
#include "carving/image_reader.h"
#include "carving/marker_chains.h"
#include "carving/work_paths.h"

namespace {

constexpr std::uint64_t kStep = 512;
constexpr std::uint64_t kProgressInterval = 4u << 20;  // a multiple of kStep

// Messages are composed in a buffer of this size; they hold only file names,
// so they always fit.
constexpr std::size_t kMessageSize = 1000;

struct PictureFile {
  NativeFile file;
  NativePath path;
  std::string name;
  int error = 0;
};

// Creates the next picture with a name not yet taken in `folder`: the number
// is raised past every existing file, so nothing of the user's is replaced.
PictureFile CreateNextPicture(const NativePath& folder, int* image_counter) {
  PictureFile picture;
  do {
    if (*image_counter == INT_MAX) {
      picture.error = EEXIST;
      return picture;
    }
    ++*image_counter;
    picture.name = PictureFileName(*image_counter);
    // Always the folder, a separator and the name (not JoinPath): a picture's
    // path shows the folder exactly as it was chosen, a drive's root too.
    picture.path = folder;
    picture.path.push_back(kPathSeparator);
    picture.path += PathFromAscii(picture.name.c_str());
    picture.file = CreateExclusive(picture.path, &picture.error);
  } while (picture.error == EEXIST);
  return picture;
}

ScanOutcome& Failed(ScanOutcome& outcome, std::uint64_t step, const PictureFile& picture) {
  outcome.end = ScanEnd::kPictureFailed;
  outcome.bytes_scanned = step;
  outcome.failed_path = picture.path;
  outcome.error = picture.error;
  return outcome;
}

}  // namespace

void ScanHost::Diagnostic(DiagnosticStream stream, const char* text) {
  std::FILE* out = stream == DiagnosticStream::kOutput ? stdout : stderr;
  std::fputs(text, out);
  std::fflush(out);
}

std::string PictureFileName(int image_counter) {
  char name[32];
  FormatFixed(name, "MyRestored_%04d.jpg", image_counter);
  return name;
}

ScanOutcome CarveImage(const NativePath& image_path, ScanHost& host) {
  ScanOutcome outcome;
  if (host.AbortRequested()) return outcome;

  NativeFile image = OpenForReading(image_path, &outcome.error);
  if (!image.IsOpen()) {
    outcome.end = ScanEnd::kCannotOpenImage;
    outcome.failed_path = image_path;
    const std::string text = "Cannot open file " + PathToUtf8(image_path) + "\n";
    host.Diagnostic(DiagnosticStream::kError, text.c_str());
    return outcome;
  }
  outcome.error = 0;

  ImageReader reader(image, image.Size());
  if (!reader.Allocated()) {
    outcome.end = ScanEnd::kNoMemory;
    host.ReplaceLog("Error, not enough memory to scan the image");
    return outcome;
  }
  char message[kMessageSize];
  FormatFixed(message, "Scanning for images up to %u bytes\n",
              static_cast<unsigned>(ImageReader::kWindowSize));
  host.Diagnostic(DiagnosticStream::kOutput, message);

  // Neighbouring candidates' walks share what they learn, so no content can
  // make the scan walk the same markers again for every candidate.
  MarkerChains chains;
  int image_counter = 0;
  std::uint64_t step = 0;
  for (;; step += kStep) {
    if (host.AbortRequested()) {
      outcome.end = ScanEnd::kStopped;
      outcome.bytes_scanned = step;
      outcome.unreadable = reader.Unreadable();
      return outcome;  // the image is closed on the way out
    }
    if (step % kProgressInterval == 0) host.Progress(step, outcome.pictures_written);

    const ByteSpan probe = reader.Bytes(step, 2);
    if (probe.size < 2) break;  // the end of the image
    if (probe.data[0] != 0xFF || probe.data[1] != 0xD8) continue;

    // Walk what is held first: a stream that ends inside it ends at the same
    // byte in the full window, since the walk reads nothing past its end. Only
    // a walk that ran out of bytes needs the full window, which may mean
    // moving the held bytes to the front of the buffer.
    ByteSpan window = reader.Held(step, ImageReader::kWindowSize);
    std::uint32_t length =
        chains.Extent(step, window.data, static_cast<std::uint32_t>(window.size));
    if (length == 0 && window.size < ImageReader::kWindowSize) {
      const std::size_t held = window.size;
      window = reader.Bytes(step, ImageReader::kWindowSize);
      if (window.size > held) {
        length = chains.Extent(step, window.data, static_cast<std::uint32_t>(window.size));
      }
    }
    if (length == 0) continue;
    const FoundPicture found{step, window.data, length};
    if (!host.KeepPicture(found)) continue;

    // The stop request is looked at again once the folder is known: the read
    // may have waited for the window while a stop was clicked there.
    NativePath destination;
    if (!host.DestinationFolder(&destination) || host.AbortRequested()) {
      outcome.end = ScanEnd::kStopped;
      outcome.bytes_scanned = step;
      return outcome;
    }
    // "" + "\" + name would be a picture in the root of the current drive.
    if (!IsFullPath(destination)) {
      if (destination.empty()) {
        FormatFixed(message, "Error, no destination folder to write %s into",
                    PictureFileName(image_counter + 1).c_str());
      } else if (!FormatFixed(message, "Error, the destination folder is not a full path: %s",
                              PathToUtf8(destination).c_str())) {
        FormatFixed(message, "Error, the destination folder is not a full path");
      }
      host.ReplaceLog(message);
      outcome.end = ScanEnd::kPictureFailed;
      outcome.bytes_scanned = step;
      outcome.failed_path = destination;
      return outcome;
    }
    PictureFile picture = CreateNextPicture(destination, &image_counter);
    const char* name = picture.name.c_str();
    if (FormatFixed(message, "Extracting %s\n", name)) {
      host.Diagnostic(DiagnosticStream::kOutput, message);
    }
    if (FormatFixed(message, "Restore start: %s", name)) host.ReplaceLog(message);
    if (!picture.file.IsOpen()) {
      if (FormatFixed(message, "Error, failed to create: %s", name)) host.ReplaceLog(message);
      return Failed(outcome, step, picture);
    }
    // Straight from the window: the picture is never copied before writing.
    const bool written = picture.file.WriteAll(window.data, length);
    if (!written || !picture.file.Close()) {
      if (picture.error == 0) picture.error = errno;
      picture.file.Close();  // the incomplete file stays, as it is
      if (FormatFixed(message, "Error, failed to write: %s", name)) host.ReplaceLog(message);
      return Failed(outcome, step, picture);
    }
    ++outcome.pictures_written;
    host.PictureWritten(found, picture.name);
  }
  image.Close();
  outcome.bytes_scanned = step;
  outcome.read_failed = reader.ReadFailed();
  outcome.unreadable = reader.Unreadable();
  outcome.end = host.AbortRequested() ? ScanEnd::kStopped : ScanEnd::kFinished;
  return outcome;
}

ScanOutcome CarvingScan(ScanHost& host, const ImageOrigin& origin) {
  struct TerminateOnExit {
    ScanHost& host;
    ~TerminateOnExit() { host.Terminate(); }
  } terminate_on_exit{host};

  // On a stop the image goes too, once the scan has closed it: the stop
  // command's own deletion fails while the image is still open, and an image
  // as large as the card must not stay behind unseen.
  if (host.AbortRequested()) {
    DeleteNativeFile(WorkImagePathOf(host.TempFolder()));
    return ScanOutcome{};
  }
  ScanOutcome outcome = CarveImage(WorkImagePathOf(host.TempFolder()), host);
  if (outcome.end == ScanEnd::kStopped) {
    DeleteNativeFile(WorkImagePathOf(host.TempFolder()));
    return outcome;
  }
  // What the copy could not do is said last, after whatever the scan said.
  struct NoteOnExit {
    ScanHost& host;
    const std::string& note;
    ~NoteOnExit() {
      if (!note.empty()) host.AddLog(note.c_str());
    }
  } note_on_exit{host, origin.closing_note};
  if (outcome.end != ScanEnd::kFinished) return outcome;

  if (origin.whole_drive) host.AddLog("The recovery was successful");
  const NativePath image_path = WorkImagePathOf(host.TempFolder());
  host.AddLog("Deleting temporary disk image");
  const int error = DeleteNativeFile(image_path);
  if (error == 0) {
    host.AddLog(origin.whole_drive
                    ? "Deleting temporary disk image file finished. The recovery was succsessful. "
                    : "Deleting temporary disk image file finished.");
  } else {
    // Not reported as success: the image may be as large as the whole card.
    const std::string text =
        "The temporary disk image could not be deleted: " + PathToUtf8(image_path);
    host.AddLog(text.c_str());
    outcome.failed_path = image_path;
    outcome.error = error;
  }
  return outcome;
}
