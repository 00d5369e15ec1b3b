#pragma once
// The carving scan: turns a raw disk image into numbered picture files.
//
// At every 512-byte step whose first two bytes are FF D8 it measures the JPEG
// stream there (at most 6 MiB) and writes each complete one as
// "MyRestored_%04d.jpg" into the destination folder, never over an existing
// file. It knows nothing of windows: what it needs from its caller comes
// through a ScanHost, so the window, the command-line carver and the tests run
// the same code.

#include <atomic>
#include <cstdint>
#include <string>

#include "carving/image_origin.h"
#include "carving/native_file.h"
#include "carving/picture_check.h"
#include "rescue/rescue_map.h"

// 0 = run, 1 = stop requested. Written by one thread, read by the scan's.
using AbortFlag = std::atomic<std::uint8_t>;

enum class DiagnosticStream { kOutput, kError };

// A complete stream the walk measured, as the scan hands it to its host.
struct FoundPicture {
  std::uint64_t offset;       // of its first byte in the image
  const std::uint8_t* bytes;  // the stream itself, valid during the call
  std::uint32_t length;
  std::uint32_t unreadable = 0;  // of its bytes, could not be read and are zeros
  // With ScanInput::check_pictures: what the decoding check made of it; its
  // bytes are then those to write (joined or cut to its intact rows).
  const CheckedPicture* check = nullptr;
};

// A picture's new file, created but not written yet.
struct PictureFile {
  NativeFile file;
  NativePath path;   // in full
  std::string name;  // relative to the destination folder, '/' between folders
  int error = 0;     // errno value where it could not be created
};

class ScanHost {
 public:
  explicit ScanHost(const AbortFlag& abort_requested) : abort_requested_(abort_requested) {}
  virtual ~ScanHost() = default;
  ScanHost(const ScanHost&) = delete;
  ScanHost& operator=(const ScanHost&) = delete;

  bool AbortRequested() const { return abort_requested_.load(std::memory_order_acquire) != 0; }

  // The user's temporary folder, asked afresh each time; no trailing separator.
  virtual NativePath TempFolder() = 0;
  // The destination folder, asked once for every picture. False when it
  // cannot be had because the program is closing or a stop came while it was
  // asked: the scan then stops as on a stop request. A folder that is empty
  // or not a full path ends the scan with an error line; no picture is made.
  virtual bool DestinationFolder(NativePath* folder) = 0;
  // The progress log: replace its whole text, or add one line at its end.
  // Texts are UTF-8 (ASCII but for paths).
  virtual void ReplaceLog(const char* text) = 0;
  virtual void AddLog(const char* text) = 0;
  // Called on every way out of CarvingScan, so the worker thread ends.
  virtual void Terminate() {}
  // The scan's diagnostics; by default written to stdout or stderr at once.
  virtual void Diagnostic(DiagnosticStream stream, const char* text);
  // Asked for every complete stream before it is named: false passes it over
  // without taking a number (the command-line carver's size filters).
  virtual bool KeepPicture(const FoundPicture& found) {
    (void)found;
    return true;
  }
  // Creates the file a kept picture goes into, inside `folder` and never
  // over an existing file. False leaves the name to the scan: the next free
  // MyRestored_NNNN.jpg. A host that names pictures itself answers true,
  // with `picture->error` set where its file could not be created.
  virtual bool CreatePictureFile(const FoundPicture& found, const NativePath& folder,
                                 PictureFile* picture) {
    (void)found;
    (void)folder;
    (void)picture;
    return false;
  }
  // Told once a picture's file is written and closed.
  virtual void PictureWritten(const FoundPicture& found, const std::string& file_name) {
    (void)found;
    (void)file_name;
  }
  // Called every few MiB of steps, for a progress display.
  virtual void Progress(std::uint64_t step_position, std::uint32_t pictures_written) {
    (void)step_position;
    (void)pictures_written;
  }

 private:
  const AbortFlag& abort_requested_;
};

enum class ScanEnd {
  kStoppedBeforeStart,  // a stop was requested before the scan began
  kCannotOpenImage,
  kNoMemory,       // the scan buffer could not be obtained
  kStopped,        // a stop request during the loop
  kPictureFailed,  // a picture could not be created or written
  kFinished,       // every step was looked at
};

// What of the image could not be read and was scanned as zeros: sectors
// that failed, and apart, bytes never tried within the limit of failed reads.
struct UnreadableSectors {
  std::uint64_t count = 0;
  std::uint64_t first = 0;  // byte offset of the first one
  std::uint64_t last = 0;   // byte offset of the last one
  std::uint64_t untried_bytes = 0;
};

// How CarveImage reads, where not as by default.
struct ScanInput {
  // The map of the rescue that made the image: what it does not mark as
  // finished reads as unreadable, as on the drive the image came from.
  const RescueMap* image_map = nullptr;
  // Decode every candidate: complete ones are written as they are met; the
  // damaged ones after the whole image was scanned, each joined with its
  // continuation where one is found, else cut to its intact rows (named
  // "..._partial.jpg"), else as the walk took it.
  bool check_pictures = false;
  // With check_pictures: threads that decode the candidates while this one
  // reads, walks and writes; 0 takes the machine's cores (at most 8), 1
  // starts none, at most 16. The pictures, their numbers and every line said are the
  // same for any.
  unsigned threads = 0;
  // Workers that walk ahead of the scan on content made of markers, where
  // alone they start: -1 takes the machine's cores less one (at most 7), 0
  // starts none. Every result is the same for any.
  int walk_ahead_threads = -1;
};

struct ScanOutcome {
  ScanEnd end = ScanEnd::kStoppedBeforeStart;
  std::uint32_t pictures_written = 0;
  std::uint64_t bytes_scanned = 0;  // step position where the loop ended
  // Reading stopped before the end (the drive went away, the image ended
  // early, nothing more could be read) at `stopped_at`: the rest is not scanned.
  bool read_failed = false;
  std::uint64_t stopped_at = 0;
  UnreadableSectors unreadable;
  RescueMap map;           // what the rescue read, saw fail and never tried
  NativePath failed_path;  // the image or picture behind a failure
  int error = 0;           // errno value of that failure
};

// The scan of one image, from opening it to closing it: no closing lines, no
// deletion, no Terminate. The command-line carver calls this directly.
//
// The image is read through the rescue. Its first pass serves the steps; a
// candidate whose walk meets bytes not read yet waits. After the rescue's
// later phases those waiting, and every step inside what they read, are
// walked again in offset order over what was read, and written with the
// next numbers: the first pass's pictures in offset order, then those of
// what was read on the way back. On a healthy image nothing waits.
ScanOutcome CarveImage(const NativePath& image_path, ScanHost& host,
                       const ScanInput& input = ScanInput());

// The worker's whole job in a recovery: the image under the temporary
// folder, scanned; at the normal end the closing lines and the image deleted.
// A scan that ends on a stop deletes the image too, once it has closed it.
// An image of only part of the drive is never reported as a success: its
// closing lines leave out the success, and the origin's note, said on every
// end but a stop, tells what the copy could not do.
ScanOutcome CarvingScan(ScanHost& host, const ImageOrigin& origin = ImageOrigin());

// "MyRestored_%04d.jpg" for a picture number; "MyRestored_%04d_partial.jpg"
// for the intact part of a damaged one.
std::string PictureFileName(int image_counter, bool partial = false);
