#include "carving/carving_scan.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "carving/first_look_queue.h"
#include "carving/fixed_text.h"
#include "carving/image_reader.h"
#include "carving/image_source.h"
#include "carving/marker_chains.h"
#include "carving/repairs_ahead.h"
#include "carving/walks_ahead.h"
#include "carving/work_paths.h"
#include "rescue/later_phases.h"
#include "rescue/rescue_summary.h"

namespace {

constexpr std::uint64_t kStep = 512;
constexpr std::uint64_t kProgressInterval = 4u << 20;  // a multiple of kStep

// Messages are composed in a buffer of this size; they hold only file names,
// so they always fit.
constexpr std::size_t kMessageSize = 1000;

// Creates the next picture with a name not yet taken in `folder`: the number
// is raised past every existing file, so nothing of the user's is replaced.
PictureFile CreateNextPicture(const NativePath& folder, int* image_counter, bool partial) {
  PictureFile picture;
  do {
    if (*image_counter == INT_MAX) {
      picture.error = EEXIST;
      return picture;
    }
    ++*image_counter;
    picture.name = PictureFileName(*image_counter, partial);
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

std::string PictureFileName(int image_counter, bool partial) {
  char name[40];
  FormatFixed(name, partial ? "MyRestored_%04d_partial.jpg" : "MyRestored_%04d.jpg", image_counter);
  return name;
}

namespace {

// True when every byte of `span` is finished in the map: the map's
// neighbours of one status are merged, so one range holds them all.
bool AllRead(const RescueMap& map, Span span) {
  if (span.begin >= span.end) return true;
  const auto after =
      std::upper_bound(map.ranges.begin(), map.ranges.end(), span.begin,
                       [](std::uint64_t at, const MapRange& range) { return at < range.pos; });
  if (after == map.ranges.begin()) return false;
  const MapRange& range = *(after - 1);
  return range.status == RangeStatus::kFinished && range.End() >= span.end;
}

// The bytes of `span` the map does not mark as finished.
std::uint64_t UnreadIn(const RescueMap& map, Span span) {
  std::uint64_t read = 0;
  for (const Span& part : SpansOfWithin(map, RangeStatus::kFinished, span)) read += part.Size();
  return span.Size() - read;
}

// The steps to walk again after the later phases, in offset order, each
// once: those that waited, and every step whose first two bytes meet what
// the later phases read.
std::vector<Span> StepsToWalkAgain(const std::vector<std::uint64_t>& waiting,
                                   const std::vector<Span>& recovered, std::uint64_t end) {
  std::vector<Span> steps;  // of step offsets: [first, last + kStep)
  for (const std::uint64_t step : waiting) steps.push_back(Span{step, step + kStep});
  for (const Span& span : recovered) {
    const std::uint64_t from = span.begin > 0 ? span.begin - 1 : 0;
    const std::uint64_t first = (from + kStep - 1) / kStep * kStep;
    const std::uint64_t to = std::min(span.end, end);
    if (first < to) steps.push_back(Span{first, (to - 1) / kStep * kStep + kStep});
  }
  return JoinedSpans(std::move(steps));
}

// One scan: the picture numbers, the outcome, and writing what a walk found.
class Scan {
 public:
  Scan(ScanHost& host, ScanOutcome& outcome) : host_(host), outcome_(outcome) {}

  enum class Step { kNext, kStopped, kFailed };

  // The candidate at `step`: its stream's length over `reader`, 0 where it
  // is none. `window` is what the walk looked at.
  // With `ahead`, a candidate whose ending a worker published is not walked
  // again, where the held bytes settle it.
  static std::uint32_t Walk(ImageReader& reader, MarkerChains& chains, std::uint64_t step,
                            ByteSpan* window, WalksAhead* ahead = nullptr) {
    // Walk what is held first: a stream that ends inside it ends at the same
    // byte in the full window, since the walk reads nothing past its end. Only
    // a walk that ran out of bytes needs the full window, which may mean
    // moving the held bytes to the front of the buffer. The walk goes on into
    // whatever else is held past the window, for the candidates after it.
    ByteSpan held = reader.Held(step, ImageReader::kCapacity);
    *window = ByteSpan{held.data, std::min(held.size, ImageReader::kWindowSize)};
    MarkerChains::Ending known;
    if (ahead != nullptr && ahead->CandidateEnding(step, &known)) {
      // As MarkerChains::Extent measures it: an end of image whose two bytes
      // lie in the window, else none; where the window is short of its full
      // size, that none is settled by the walk below, over the full window.
      if (known.kind == MarkerChains::Ending::Kind::kEndOfImage &&
          known.position + 2 <= step + window->size) {
        return static_cast<std::uint32_t>(known.position + 2 - step);
      }
      if (window->size == ImageReader::kWindowSize) return 0;
    }
    std::uint32_t length = chains.Extent(step, window->data, static_cast<std::uint32_t>(window->size),
                                         static_cast<std::uint32_t>(held.size));
    if (length == 0 && window->size < ImageReader::kWindowSize) {
      const std::size_t before = window->size;
      *window = reader.Bytes(step, ImageReader::kWindowSize);
      if (window->size > before) {
        held = reader.Held(step, ImageReader::kCapacity);
        length = chains.Extent(step, window->data, static_cast<std::uint32_t>(window->size),
                               static_cast<std::uint32_t>(held.size));
      }
    }
    return length;
  }

  Step Write(const FoundPicture& found) {
    if (!host_.KeepPicture(found)) return Step::kNext;
    const std::uint64_t step = found.offset;
    // The stop request is looked at again once the folder is known: the read
    // may have waited for the window while a stop was clicked there.
    NativePath destination;
    if (!host_.DestinationFolder(&destination) || host_.AbortRequested()) {
      outcome_.end = ScanEnd::kStopped;
      outcome_.bytes_scanned = step;
      return Step::kStopped;
    }
    // "" + "\" + name would be a picture in the root of the current drive.
    if (!IsFullPath(destination)) {
      if (destination.empty()) {
        FormatFixed(message_, "Error, no destination folder to write %s into",
                    PictureFileName(image_counter_ + 1).c_str());
      } else if (!FormatFixed(message_, "Error, the destination folder is not a full path: %s",
                              PathToUtf8(destination).c_str())) {
        FormatFixed(message_, "Error, the destination folder is not a full path");
      }
      host_.ReplaceLog(message_);
      outcome_.end = ScanEnd::kPictureFailed;
      outcome_.bytes_scanned = step;
      outcome_.failed_path = destination;
      return Step::kFailed;
    }
    const bool partial = found.check != nullptr && found.check->status == PictureStatus::kPartial;
    PictureFile picture;
    if (!host_.CreatePictureFile(found, destination, &picture)) {
      picture = CreateNextPicture(destination, &image_counter_, partial);
    }
    const char* name = picture.name.c_str();
    if (FormatFixed(message_, "Extracting %s\n", name)) {
      host_.Diagnostic(DiagnosticStream::kOutput, message_);
    }
    if (FormatFixed(message_, "Restore start: %s", name)) host_.ReplaceLog(message_);
    if (!picture.file.IsOpen()) {
      if (FormatFixed(message_, "Error, failed to create: %s", name)) host_.ReplaceLog(message_);
      Failed(outcome_, step, picture);
      return Step::kFailed;
    }
    // Straight from the window: the picture is never copied before writing.
    const bool written = picture.file.WriteAll(found.bytes, found.length);
    if (!written || !picture.file.Close()) {
      if (picture.error == 0) picture.error = errno;
      picture.file.Close();  // the incomplete file stays, as it is
      if (FormatFixed(message_, "Error, failed to write: %s", name)) host_.ReplaceLog(message_);
      Failed(outcome_, step, picture);
      return Step::kFailed;
    }
    ++outcome_.pictures_written;
    host_.PictureWritten(found, picture.name);
    return Step::kNext;
  }

  void SayScanning() {
    FormatFixed(message_, "Scanning for images up to %u bytes\n",
                static_cast<unsigned>(ImageReader::kWindowSize));
    host_.Diagnostic(DiagnosticStream::kOutput, message_);
  }

 private:
  ScanHost& host_;
  ScanOutcome& outcome_;
  int image_counter_ = 0;
  char message_[kMessageSize];
};

// The first looks of the decoding check, decoded by the queue's threads and
// taken back here in offset order: progress is told where the steps reached
// it, each complete picture is written as the scan meets it, the others wait
// for Repair. So pictures, numbers and lines come as from one thread.
class LooksInOrder {
 public:
  LooksInOrder(unsigned threads, ScanHost& host, PictureChecks& checks, Scan& scan,
               ScanOutcome& outcome)
      : queue_(threads), host_(host), checks_(checks), scan_(scan), outcome_(outcome) {}

  // Buffers of the reader that the candidates waiting to be taken back may
  // hold: every thread busy, and one candidate decoded ahead.
  std::size_t MostBuffers() const { return queue_.threads() + 2; }
  unsigned threads() const { return queue_.threads(); }

  // Progress at `step`, told once the candidates before it are taken back.
  Scan::Step Progress(std::uint64_t step) {
    FirstLookItem item;
    item.offset = step;
    queue_.Push(std::move(item));
    return TakeDone();
  }

  // Before the step at `offset`, whose reads may move the reader's buffer:
  // the bytes handed out stay where they are, within MostBuffers; where no
  // spare can be had, every look is taken back first and the reader moves in
  // place. A step whose two bytes are held and start no picture reads
  // nothing, so most steps pass at once.
  Scan::Step MakeRoom(ImageReader& reader, std::uint64_t offset) {
    const ByteSpan held = reader.Held(offset, 2);
    if (held.size == 2 && (held.data[0] != 0xFF || held.data[1] != 0xD8)) return Scan::Step::kNext;
    while (!queue_.empty() && (reader.BuffersInUse() >= MostBuffers() || !reader.PrepareSpare())) {
      const Scan::Step step = TakeOne(true);
      if (step != Scan::Step::kNext) return step;
    }
    return Scan::Step::kNext;
  }

  // The candidate the walk measured over `window`, to be decoded; then every
  // look done by now is taken back.
  Scan::Step Candidate(const ImageReader& reader, std::uint64_t offset, const ByteSpan& window,
                       std::uint32_t length, std::uint32_t unreadable) {
    FirstLookItem item;
    item.offset = offset;
    item.window = window.data;
    item.size = window.size;
    item.walk_length = length;
    item.unreadable = unreadable;
    item.keep = reader.Keep();
    queue_.Push(std::move(item));
    return TakeDone();
  }

  // Every look, once decoded, taken back.
  Scan::Step Finish() {
    while (!queue_.empty()) {
      const Scan::Step step = TakeOne(true);
      if (step != Scan::Step::kNext) return step;
    }
    return Scan::Step::kNext;
  }

 private:
  static constexpr std::size_t kMostQueued = 256;

  // Takes back the looks done by now, in order.
  Scan::Step TakeDone() {
    while (!queue_.empty()) {
      // A long queue is not what bounds the memory, the buffers are; it only
      // keeps the pictures from lagging far behind the steps.
      const Scan::Step step = TakeOne(queue_.size() > kMostQueued);
      if (step != Scan::Step::kNext) return step;
      if (!taken_) break;
    }
    return Scan::Step::kNext;
  }

  // Takes back the oldest look, waiting for it with `wait`; `taken_` says
  // whether there was one.
  Scan::Step TakeOne(bool wait) {
    taken_ = false;
    const FirstLookItem* item =
        queue_.Front(wait, [this] { return host_.AbortRequested(); });
    if (item == nullptr) {
      if (!wait) return Scan::Step::kNext;
      outcome_.end = ScanEnd::kStopped;
      outcome_.bytes_scanned = queue_.FrontOffset();
      return Scan::Step::kStopped;
    }
    taken_ = true;
    Scan::Step step = Scan::Step::kNext;
    if (item->window == nullptr) {
      host_.Progress(item->offset, outcome_.pictures_written);
    } else {
      CheckedPicture checked;
      if (checks_.Complete(item->offset, item->walk_length, item->look, &checked)) {
        checks_.Recovered(checked.fragments.front());
        FoundPicture found{item->offset, item->window, item->walk_length, item->unreadable,
                           &checked};
        step = scan_.Write(found);
      }
    }
    queue_.Pop();
    return step;
  }

  FirstLookQueue queue_;
  ScanHost& host_;
  PictureChecks& checks_;
  Scan& scan_;
  ScanOutcome& outcome_;
  bool taken_ = false;
};

// The drive for the search of continuations: what the rescue read, at any
// offset; the sectors of pictures written are taken.
class ReaderDrive : public DriveBytes {
 public:
  ReaderDrive(ImageReader& reader, const PictureChecks& checks) : reader_(reader), checks_(checks) {}
  ByteSpan Bytes(std::uint64_t offset, std::size_t want) override {
    return reader_.Bytes(offset, want);
  }
  bool Taken(std::uint64_t offset) const override { return checks_.Taken(offset); }

 private:
  ImageReader& reader_;
  const PictureChecks& checks_;
};

// The candidates the decoding check found damaged, looked at again over the
// whole image and written with the next numbers, in offset order. With
// several threads the looks are done ahead on workers; each is taken in its
// turn where it makes what the look in turn would, else done again here.
Scan::Step RepairWaiting(RescueSource& source, const RescueRun& run, unsigned threads,
                         PictureChecks& checks, ScanHost& host, Scan& scan) {
  SharedSource shared(source);
  FinishedBytes finished(shared, run.map);
  ImageReader reader(finished);
  if (!reader.Allocated()) return Scan::Step::kNext;  // the pictures found are kept
  ReaderDrive drive(reader, checks);
  const std::vector<PictureChecks::Waiting>& waiting = checks.waiting();
  std::optional<RepairsAhead> ahead;
  if (threads > 1 && waiting.size() > 1) ahead.emplace(threads, shared, run.map);
  const auto stop_requested = [&host] { return host.AbortRequested(); };
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (host.AbortRequested()) return Scan::Step::kStopped;
    CheckedPicture checked;
    RepairsAhead::Turn turn = RepairsAhead::Turn::kAgain;
    if (ahead) {
      // Twice as many looks as workers, so that none waits for a long look
      // to be taken: each holds a picture's bytes (6 MiB at most).
      ahead->StartUpTo(i + 2 * ahead->threads(), waiting, checks);
      turn = ahead->Take(i, checks, stop_requested, &checked);
      if (turn == RepairsAhead::Turn::kStopped) return Scan::Step::kStopped;
    }
    if (turn == RepairsAhead::Turn::kAgain) checked = checks.Repair(waiting[i], drive);
    if (checked.bytes.empty()) continue;
    if (checked.status == PictureStatus::kJoined) {
      for (const Fragment& fragment : checked.fragments) {
        checks.Recovered(fragment);
        if (ahead) ahead->Recovered(fragment);
      }
    }
    const FoundPicture found{waiting[i].offset, checked.bytes.data(),
                             static_cast<std::uint32_t>(checked.bytes.size()), 0, &checked};
    const Scan::Step step = scan.Write(found);
    if (step != Scan::Step::kNext) return step;
  }
  return Scan::Step::kNext;
}

void TellOutcome(const RescueRun& run, ScanOutcome* outcome) {
  const RescueSummary summary = Summarize(run);
  outcome->unreadable.count = summary.sectors_failed;
  outcome->unreadable.first = summary.first_failed_sector.value_or(0);
  outcome->unreadable.last = summary.last_failed_sector.value_or(0);
  outcome->unreadable.untried_bytes = summary.bytes_untried;
  outcome->read_failed =
      summary.verdict != Verdict::kWhole && summary.verdict != Verdict::kUnreadableParts;
  outcome->stopped_at = summary.verdict_at;
  outcome->map = run.map;
}

}  // namespace

ScanOutcome CarveImage(const NativePath& image_path, ScanHost& host, const ScanInput& input) {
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

  FileSource file(image);
  std::optional<MappedImageSource> mapped;
  if (input.image_map != nullptr) mapped.emplace(file, *input.image_map);
  RescueSource& source = mapped ? static_cast<RescueSource&>(*mapped) : file;
  RescueRun run = StartRescue(source, RescueOptions());
  run.stop_requested = [&host] { return host.AbortRequested(); };
  FirstPassBytes first_pass(run);
  ImageReader reader(first_pass);
  if (!reader.Allocated()) {
    outcome.end = ScanEnd::kNoMemory;
    host.ReplaceLog("Error, not enough memory to scan the image");
    return outcome;
  }
  Scan scan(host, outcome);
  scan.SayScanning();

  // Neighbouring candidates' walks share what they learn, so no content can
  // make the scan walk the same markers again for every candidate; on content
  // made of markers, workers walk ahead in the bytes already read.
  static_assert(ImageReader::kCapacity <= MarkerChains::kRing,
                "the walks go on as far as the reader holds bytes");
  MarkerChains chains;
  WalksAhead ahead(input.walk_ahead_threads);
  std::optional<PictureChecks> checks;
  // With the decoding check, the candidates are decoded on other threads
  // while the steps go on. What they read is held apart from the readers
  // (ImageReader::Keep), and the threads end with `looks`.
  std::optional<LooksInOrder> looks;
  if (input.check_pictures) {
    checks.emplace();
    looks.emplace(input.threads, host, *checks, scan, outcome);
  }
  std::vector<std::uint64_t> waiting;  // candidates whose walk met bytes not read yet
  std::uint64_t step = 0;
  for (;; step += kStep) {
    if (host.AbortRequested()) {
      outcome.end = ScanEnd::kStopped;
      outcome.bytes_scanned = step;
      TellOutcome(run, &outcome);
      return outcome;  // the image is closed on the way out
    }
    if (step % kProgressInterval == 0 && !looks) host.Progress(step, outcome.pictures_written);
    if (looks && ((step % kProgressInterval == 0 && looks->Progress(step) != Scan::Step::kNext) ||
                  looks->MakeRoom(reader, step) != Scan::Step::kNext)) {
      TellOutcome(run, &outcome);
      return outcome;
    }

    const ByteSpan probe = reader.Bytes(step, 2);
    if (probe.size < 2) break;  // the end of the image
    if (probe.data[0] != 0xFF || probe.data[1] != 0xD8) continue;

    ByteSpan window{};
    const std::uint32_t length = Scan::Walk(reader, chains, step, &window, &ahead);
    ahead.AfterWalk(reader, step, chains);
    // Zeros where the first pass could not read (yet) may make or end a walk.
    if (!AllRead(run.map, Span{step, step + (length > 0 ? length : window.size)})) {
      waiting.push_back(step);
      continue;
    }
    if (looks) {
      if (looks->Candidate(reader, step, window, length, 0) != Scan::Step::kNext) {
        TellOutcome(run, &outcome);
        return outcome;
      }
      continue;
    }
    if (length == 0) continue;
    if (scan.Write(FoundPicture{step, window.data, length}) != Scan::Step::kNext) {
      TellOutcome(run, &outcome);
      return outcome;
    }
  }
  outcome.bytes_scanned = step;
  if (looks && looks->Finish() != Scan::Step::kNext) {
    TellOutcome(run, &outcome);
    return outcome;
  }

  // The way back, once the first pass is over; not after a stop, for the
  // source is no longer there to read.
  std::vector<Span> recovered;
  RunLaterPhases(&run, [&](std::uint64_t offset, const std::uint8_t*, std::size_t size) {
    if (!recovered.empty() && recovered.back().end == offset) {
      recovered.back().end += size;
    } else {
      recovered.push_back(Span{offset, offset + size});
    }
  });
  if (run.stop == StopReason::kNone && (!waiting.empty() || !recovered.empty())) {
    FinishedBytes finished(source, run.map);
    ImageReader again(finished);
    if (!again.Allocated()) {
      outcome.end = ScanEnd::kNoMemory;
      host.ReplaceLog("Error, not enough memory to scan the image");
      TellOutcome(run, &outcome);
      return outcome;
    }
    MarkerChains chains_again;
    for (const Span& steps : StepsToWalkAgain(waiting, recovered, MapEnd(run.map))) {
      for (std::uint64_t at = steps.begin; at < steps.end; at += kStep) {
        if (host.AbortRequested()) {
          outcome.end = ScanEnd::kStopped;
          TellOutcome(run, &outcome);
          return outcome;
        }
        if (looks && looks->MakeRoom(again, at) != Scan::Step::kNext) {
          TellOutcome(run, &outcome);
          return outcome;
        }
        const ByteSpan probe = again.Bytes(at, 2);
        if (probe.size < 2) break;
        if (probe.data[0] != 0xFF || probe.data[1] != 0xD8) continue;
        ByteSpan window{};
        const std::uint32_t length = Scan::Walk(again, chains_again, at, &window);
        const auto unread = static_cast<std::uint32_t>(UnreadIn(run.map, Span{at, at + length}));
        const Scan::Step written =
            looks ? looks->Candidate(again, at, window, length, unread)
            : length == 0 ? Scan::Step::kNext
                          : scan.Write(FoundPicture{at, window.data, length, unread});
        if (written != Scan::Step::kNext) {
          TellOutcome(run, &outcome);
          return outcome;
        }
      }
    }
    if (looks && looks->Finish() != Scan::Step::kNext) {
      TellOutcome(run, &outcome);
      return outcome;
    }
  }
  if (checks && run.stop == StopReason::kNone && !checks->waiting().empty()) {
    if (RepairWaiting(source, run, looks->threads(), *checks, host, scan) != Scan::Step::kNext) {
      if (outcome.end != ScanEnd::kPictureFailed) outcome.end = ScanEnd::kStopped;
      TellOutcome(run, &outcome);
      return outcome;
    }
  }
  image.Close();
  TellOutcome(run, &outcome);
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
