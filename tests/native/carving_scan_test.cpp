// The carving scan on real image files: what it writes, what it reports, and
// how each of its ways to end leaves the image, the pictures and the log.
#include "carving/carving_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "carving/work_paths.h"
#include "rescue/rescue_map.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace {

using Lines = std::vector<std::string>;

const Bytes kTinyJpeg = {0xFF, 0xD8, 0xFF, 0xD9};
const char kSuccessLine[] = "The recovery was successful";
const char kDeletingLine[] = "Deleting temporary disk image";
const char kFinishedLine[] =
    "Deleting temporary disk image file finished. The recovery was succsessful. ";
const char kScanningOutput[] = "Scanning for images up to 6291456 bytes\n";

void Place(Bytes& image, std::size_t offset, const Bytes& bytes) {
  if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size(), 0x00);
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string Name(int number) { return PictureFileName(number); }

// A recovery's layout in a scratch folder: the temporary folder with the
// work image in it, and an empty destination folder.
class CarvingScanTest : public ::testing::Test {
 protected:
  CarvingScanTest() {
    host.temp_folder = scratch.path() / "temp";
    host.destination = scratch.path() / "pictures";
    fs::create_directories(host.temp_folder);
    fs::create_directories(host.destination);
    image_path = fs::path(WorkImagePathOf(host.temp_folder.native()));
  }

  void WriteImage(const Bytes& image) {
    fs::create_directories(image_path.parent_path());
    WriteWholeFile(image_path, image);
  }

  Bytes Picture(const std::string& name) { return ReadWholeFile(host.destination / name); }

  ScratchFolder scratch;
  AbortFlag abort{0};
  RecordingHost host{abort};
  fs::path image_path;
};

TEST_F(CarvingScanTest, WritesEachAlignedStreamExactlyAndDeletesTheImage) {
  const Bytes baseline = LoadFixture("baseline.jpg");
  const Bytes progressive = LoadFixture("progressive.jpg");
  Bytes image;
  Place(image, 0, baseline);
  Place(image, 512 * 400, progressive);
  Place(image, 512 * 700 + 100, LoadFixture("restart.jpg"));  // off a boundary: not found
  Place(image, 512 * 1000, {0xFF, 0xD9, 0xAA});  // what follows a picture is not written
  WriteImage(image);

  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.end, ScanEnd::kFinished);
  EXPECT_EQ(outcome.pictures_written, 2u);
  EXPECT_EQ(FileNamesIn(host.destination), (Lines{Name(1), Name(2)}));
  EXPECT_EQ(Picture(Name(1)), baseline);
  EXPECT_EQ(Picture(Name(2)), progressive);
  EXPECT_EQ(host.LogLines(),
            (Lines{"Restore start: " + Name(2), kSuccessLine, kDeletingLine, kFinishedLine}));
  EXPECT_EQ(host.output, std::string(kScanningOutput) + "Extracting " + Name(1) + "\nExtracting " +
                             Name(2) + "\n");
  EXPECT_EQ(host.errors, "");
  EXPECT_FALSE(fs::exists(image_path));
  EXPECT_EQ(host.destination_reads, 2);  // once for every picture
  EXPECT_EQ(host.terminate_calls, 1);
}

TEST_F(CarvingScanTest, ThumbnailOnABoundaryInsideAPictureIsAPictureOfItsOwn) {
  // A camera picture with its thumbnail inside an APP1 segment, the thumbnail
  // starting on a 512-byte boundary: the walk skips it inside the big picture,
  // and the next step finds it on its own.
  const Bytes thumb = LoadFixture("thumb.jpg");
  const Bytes main_picture = LoadFixture("baseline.jpg");
  Bytes camera = {0xFF, 0xD8, 0xFF, 0xE1};
  const std::size_t segment_length = 2 + (1024 - 6) + thumb.size();
  camera.push_back(static_cast<std::uint8_t>(segment_length >> 8));
  camera.push_back(static_cast<std::uint8_t>(segment_length & 0xFF));
  camera.resize(1024, 0x00);  // padding up to the boundary
  camera.insert(camera.end(), thumb.begin(), thumb.end());
  camera.insert(camera.end(), main_picture.begin() + 2, main_picture.end());
  Bytes image;
  Place(image, 512 * 8, camera);
  WriteImage(image);

  CarvingScan(host);

  EXPECT_EQ(FileNamesIn(host.destination), (Lines{Name(1), Name(2)}));
  EXPECT_EQ(Picture(Name(1)), camera);
  EXPECT_EQ(Picture(Name(2)), thumb);
}

TEST_F(CarvingScanTest, StreamsThatDoNotEndInsideTheWindowAreNotWritten) {
  // A picture longer than 6 MiB (its APP segments push the EOI out of the
  // window), and a stream cut off by the end of the image within 6 MiB of it.
  const Bytes baseline = LoadFixture("baseline.jpg");
  Bytes oversized = {0xFF, 0xD8};
  const Bytes padding_segment = [] {
    Bytes segment = {0xFF, 0xE2, 0xFF, 0xFF};
    segment.resize(2 + 0xFFFF, 0x5A);
    return segment;
  }();
  while (oversized.size() < 0x600000) {
    oversized.insert(oversized.end(), padding_segment.begin(), padding_segment.end());
  }
  oversized.insert(oversized.end(), baseline.begin() + 2, baseline.end());
  Bytes image;
  Place(image, 0, oversized);
  const std::size_t last = (image.size() + 511) / 512 * 512 + 512 * 10;
  Place(image, last, Bytes(baseline.begin(), baseline.end() - 1));  // no EOI
  WriteImage(image);

  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.end, ScanEnd::kFinished);
  EXPECT_EQ(FileNamesIn(host.destination), Lines{});
}

TEST_F(CarvingScanTest, AStreamInTheLastStepOfTheImageIsWritten) {
  Bytes image(512 * 9, 0x00);
  Place(image, 512 * 8, kTinyJpeg);
  image.resize(512 * 9);
  WriteImage(image);

  CarvingScan(host);

  EXPECT_EQ(FileNamesIn(host.destination), Lines{Name(1)});
  EXPECT_EQ(Picture(Name(1)), kTinyJpeg);
}

TEST_F(CarvingScanTest, ImageWithoutPicturesOrShorterThanTwoBytesEndsNormally) {
  for (const Bytes& image : {Bytes{}, Bytes{0xFF}, Bytes(512 * 20, 0x00)}) {
    host.log = {{true, "Create a temporary disk image..."}};
    WriteImage(image);

    const ScanOutcome outcome = CarvingScan(host);

    EXPECT_EQ(outcome.end, ScanEnd::kFinished) << image.size();
    EXPECT_EQ(host.LogLines(), (Lines{"Create a temporary disk image...", kSuccessLine,
                                      kDeletingLine, kFinishedLine}))
        << image.size();
    EXPECT_FALSE(fs::exists(image_path)) << image.size();
  }
  EXPECT_EQ(FileNamesIn(host.destination), Lines{});
}

TEST_F(CarvingScanTest, StopBeforeTheStartOpensNothingAndDeletesTheImage) {
  WriteImage(kTinyJpeg);
  abort = 1;

  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.end, ScanEnd::kStoppedBeforeStart);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(host.output + host.errors, "");
  EXPECT_EQ(host.destination_reads, 0);
  EXPECT_FALSE(fs::exists(image_path)) << "the stop command's deletion may have failed";
  EXPECT_EQ(FileNamesIn(host.destination), Lines{});
  EXPECT_EQ(host.terminate_calls, 1);
}

TEST_F(CarvingScanTest, MissingImageIsReportedOnStandardErrorOnly) {
  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.end, ScanEnd::kCannotOpenImage);
  EXPECT_EQ(host.errors, "Cannot open file " + image_path.u8string() + "\n");
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(host.terminate_calls, 1);
}

// Raises the stop flag at one of the scan's calls, as the stop button does
// from the UI thread: while the destination folder is read (the worker waits
// for the window then), or when a picture's log line is handed over (the
// picture is being written).
class StopAt : public RecordingHost {
 public:
  enum class Call { kDestinationRead, kRestoreLine };
  StopAt(AbortFlag& flag, Call call, const RecordingHost& like)
      : RecordingHost(flag), flag_(flag), call_(call) {
    temp_folder = like.temp_folder;
    destination = like.destination;
  }
  bool DestinationFolder(NativePath* folder) override {
    if (call_ == Call::kDestinationRead) flag_ = 1;
    return RecordingHost::DestinationFolder(folder);
  }
  void ReplaceLog(const char* text) override {
    if (call_ == Call::kRestoreLine) flag_ = 1;
    RecordingHost::ReplaceLog(text);
  }

 private:
  AbortFlag& flag_;
  Call call_;
};

TEST_F(CarvingScanTest, StopDuringTheLoopEndsWithinOneStepAndDeletesTheImage) {
  Bytes image;
  Place(image, 0, kTinyJpeg);
  Place(image, 512, kTinyJpeg);  // the very next step holds a picture too
  WriteImage(image);
  StopAt stopping(abort, StopAt::Call::kRestoreLine, host);

  const ScanOutcome outcome = CarvingScan(stopping);

  EXPECT_EQ(outcome.end, ScanEnd::kStopped);
  EXPECT_EQ(FileNamesIn(host.destination), Lines{Name(1)});
  EXPECT_EQ(stopping.LogLines(), Lines{"Restore start: " + Name(1)});
  EXPECT_FALSE(fs::exists(image_path)) << "closed, then deleted by the scan";
  EXPECT_EQ(stopping.terminate_calls, 1);
}

// The worker waits for the window while a stop is clicked there; the answer
// then comes after the stop.
TEST_F(CarvingScanTest, AStopSeenWhileTheFolderIsReadCreatesNoPicture) {
  WriteImage(kTinyJpeg);
  StopAt stopping(abort, StopAt::Call::kDestinationRead, host);

  const ScanOutcome outcome = CarvingScan(stopping);

  EXPECT_EQ(outcome.end, ScanEnd::kStopped);
  EXPECT_EQ(stopping.destination_reads, 1);
  EXPECT_EQ(FileNamesIn(host.destination), Lines{});
  EXPECT_TRUE(stopping.log.empty());
  EXPECT_EQ(stopping.output, kScanningOutput) << "no \"Extracting\" either";
  EXPECT_FALSE(fs::exists(image_path));
}

TEST_F(CarvingScanTest, ClosingProgramStopsTheScanBeforeAnyPictureIsCreated) {
  // The window cannot answer with the destination while it is going away.
  WriteImage(kTinyJpeg);
  host.closing = true;

  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.end, ScanEnd::kStopped);
  EXPECT_EQ(FileNamesIn(host.destination), Lines{});
  EXPECT_TRUE(host.log.empty());
  EXPECT_FALSE(fs::exists(image_path));
  EXPECT_EQ(host.terminate_calls, 1);
}

// A folder text that is empty or relative would put the picture in the root
// of the current drive or in the current folder: the scan ends with a line
// in the log, and no file is made anywhere.
TEST_F(CarvingScanTest, EmptyOrRelativeDestinationEndsTheScanAndMakesNothing) {
  struct Case {
    NativePath folder;
    std::string line;
  };
  const std::vector<Case> cases = {
      {PathFromAscii(""), "Error, no destination folder to write " + Name(1) + " into"},
      {PathFromAscii("pictures"), "Error, the destination folder is not a full path: pictures"},
#ifdef _WIN32
      {PathFromAscii("\\pictures"),
       "Error, the destination folder is not a full path: \\pictures"},
      {PathFromAscii("C:pictures"), "Error, the destination folder is not a full path: C:pictures"},
#endif
  };
  WriteImage(kTinyJpeg);
  const fs::path working = scratch.path() / "current";
  fs::create_directories(working / "pictures");
  const fs::path in_the_root = working.root_path() / Name(1);
  const bool root_had_one = fs::exists(in_the_root);
  const fs::path previous = fs::current_path();
  fs::current_path(working);
  for (const Case& c : cases) {
    SCOPED_TRACE(PathToUtf8(c.folder));
    RecordingHost relative(abort);
    relative.temp_folder = host.temp_folder;
    relative.destination = c.folder;

    const ScanOutcome outcome = CarvingScan(relative);

    EXPECT_EQ(outcome.end, ScanEnd::kPictureFailed);
    EXPECT_EQ(relative.LogLines(), Lines{c.line});
    EXPECT_EQ(relative.output, kScanningOutput);
    EXPECT_TRUE(fs::exists(image_path));
  }
  fs::current_path(previous);
  EXPECT_EQ(fs::exists(in_the_root), root_had_one);
  EXPECT_EQ(FileNamesIn(working), Lines{});
  EXPECT_EQ(FileNamesIn(working / "pictures"), Lines{});
}

// How the image was made decides the closing lines: a whole drive is a
// success, a part of one never is; the copy's note comes last, on every end
// but a stop.
TEST_F(CarvingScanTest, TheCopysNoteFollowsTheClosingLinesAndOnlyAWholeDriveIsASuccess) {
  const std::string note = "what the copy could not do";
  struct Case {
    const char* what;
    bool image, whole_drive, stop;
    Lines log;
  };
  const std::vector<Case> cases = {
      {"whole drive", true, true, false,
       {"Restore start: " + Name(1), kSuccessLine, kDeletingLine, kFinishedLine, note}},
      {"part of the drive", true, false, false,
       {"Restore start: " + Name(1), kDeletingLine, "Deleting temporary disk image file finished.",
        note}},
      {"no image", false, false, false, {note}},
      {"a stop", true, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(host.destination);
    fs::create_directories(host.destination);
    fs::remove(image_path);
    if (c.image) WriteImage(kTinyJpeg);
    abort = c.stop ? 1 : 0;
    RecordingHost recording(abort);
    recording.temp_folder = host.temp_folder;
    recording.destination = host.destination;

    CarvingScan(recording, ImageOrigin{c.whole_drive, note});

    EXPECT_EQ(recording.LogLines(), c.log);
    EXPECT_FALSE(fs::exists(image_path));
    EXPECT_EQ(FileNamesIn(host.destination), c.image && !c.stop ? Lines{Name(1)} : Lines{});
  }
}

TEST_F(CarvingScanTest, ExistingFilesAreNeverReplaced) {
  const Bytes users_file = {'k', 'e', 'e', 'p'};
  WriteWholeFile(host.destination / Name(1), users_file);
  WriteWholeFile(host.destination / Name(3), users_file);
  const Bytes baseline = LoadFixture("baseline.jpg");
  const Bytes thumb = LoadFixture("thumb.jpg");
  Bytes image;
  Place(image, 0, baseline);
  Place(image, 512 * 300, thumb);
  Place(image, 512 * 400, kTinyJpeg);
  WriteImage(image);

  CarvingScan(host);

  EXPECT_EQ(Picture(Name(1)), users_file);
  EXPECT_EQ(Picture(Name(3)), users_file);
  EXPECT_EQ(Picture(Name(2)), baseline);
  EXPECT_EQ(Picture(Name(4)), thumb);
  EXPECT_EQ(Picture(Name(5)), kTinyJpeg);
  EXPECT_EQ(host.LogLines().front(), "Restore start: " + Name(5));
  EXPECT_EQ(host.output, std::string(kScanningOutput) + "Extracting " + Name(2) + "\nExtracting " +
                             Name(4) + "\nExtracting " + Name(5) + "\n");
}

TEST_F(CarvingScanTest, DestinationEndingInASeparatorIsUsedAsFormed) {
  WriteImage(kTinyJpeg);
  host.destination = host.destination.native() + kPathSeparator;

  CarvingScan(host);

  EXPECT_EQ(Picture(Name(1)), kTinyJpeg);
}

TEST_F(CarvingScanTest, UnwritableDestinationEndsAtTheFirstPicture) {
  Bytes image;
  Place(image, 0, kTinyJpeg);
  Place(image, 512, kTinyJpeg);
  WriteImage(image);
  host.destination = scratch.path() / "no such folder";

  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.end, ScanEnd::kPictureFailed);
  EXPECT_EQ(outcome.failed_path, (host.destination / Name(1)).native());
  EXPECT_EQ(host.LogLines(), Lines{"Error, failed to create: " + Name(1)});
  EXPECT_TRUE(fs::exists(image_path));
  EXPECT_EQ(host.terminate_calls, 1);
}

#ifndef _WIN32
TEST_F(CarvingScanTest, IncompleteWriteEndsTheScanAndKeepsThePartialFile) {
  const Bytes baseline = LoadFixture("baseline.jpg");
  Bytes image;
  Place(image, 0, baseline);
  Place(image, 512 * 400, kTinyJpeg);
  WriteImage(image);
  // A file size limit makes the picture's write fail part-way, as a full
  // disk does.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);

  const ScanOutcome outcome = CarvingScan(host);

  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(outcome.end, ScanEnd::kPictureFailed);
  EXPECT_EQ(host.LogLines(), Lines{"Error, failed to write: " + Name(1)});
  EXPECT_EQ(FileNamesIn(host.destination), Lines{Name(1)});
  EXPECT_EQ(Picture(Name(1)), Bytes(baseline.begin(), baseline.begin() + 4096));
  EXPECT_TRUE(fs::exists(image_path));
}
#endif

// Answers with another temporary folder from the second call on, as if TEMP
// changed during the scan: the image to delete is then not there.
class TempFolderMoves : public RecordingHost {
 public:
  using RecordingHost::RecordingHost;
  NativePath TempFolder() override { return (calls++ == 0 ? temp_folder : moved_to).native(); }
  int calls = 0;
  fs::path moved_to;
};

TEST_F(CarvingScanTest, FailedDeletionIsNotReportedAsSuccess) {
  WriteImage(kTinyJpeg);
  TempFolderMoves moving(abort);
  moving.temp_folder = host.temp_folder;
  moving.destination = host.destination;
  moving.moved_to = scratch.path() / "elsewhere";
  const fs::path missing_image = fs::path(WorkImagePathOf(moving.moved_to.native()));

  CarvingScan(moving);

  EXPECT_EQ(moving.LogLines(),
            (Lines{"Restore start: " + Name(1), kSuccessLine, kDeletingLine,
                   "The temporary disk image could not be deleted: " + missing_image.u8string()}));
}

TEST_F(CarvingScanTest, FoldersOutsideTheAnsiCodePageWork) {
  // Greek, Japanese and an emoji (a surrogate pair in UTF-16): no ANSI code
  // page holds them all, so these paths only work as UTF-16 on Windows.
  const fs::path unusual = scratch.path() / fs::u8path(u8"\u03b1\u03b2 \u65e5\u672c \U0001F4F7");
  host.temp_folder = unusual / "temp";
  host.destination = unusual / "pictures";
  fs::create_directories(host.destination);
  image_path = fs::path(WorkImagePathOf(host.temp_folder.native()));
  WriteImage(kTinyJpeg);

  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.end, ScanEnd::kFinished);
  EXPECT_EQ(Picture(Name(1)), kTinyJpeg);
  EXPECT_FALSE(fs::exists(image_path));
  // A message naming such a path carries it as UTF-8.
  EXPECT_EQ(PathToUtf8(unusual.native()), unusual.u8string());
}

TEST_F(CarvingScanTest, TenThousandthPictureGetsFiveDigits) {
  Bytes image;
  for (int step = 0; step < 10000; ++step) Place(image, 512 * step, kTinyJpeg);
  WriteImage(image);

  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.pictures_written, 10000u);
  EXPECT_EQ(Name(1), "MyRestored_0001.jpg");
  EXPECT_EQ(Name(9999), "MyRestored_9999.jpg");
  EXPECT_TRUE(fs::exists(host.destination / "MyRestored_10000.jpg"));
  EXPECT_EQ(host.LogLines().front(), "Restore start: MyRestored_10000.jpg");
}

// Where size_t and long are 32 bits, as in the product, an offset narrowed
// anywhere between the image and a picture would lose what lies past 4 GiB.
// A host that keeps what it was told of each picture written.
class PictureListingHost : public RecordingHost {
 public:
  using RecordingHost::RecordingHost;
  void PictureWritten(const FoundPicture& found, const std::string& file_name) override {
    written.push_back({file_name, found.offset, found.unreadable});
  }
  struct Written {
    std::string name;
    std::uint64_t offset;
    std::uint32_t unreadable;
    bool operator==(const Written& other) const {
      return name == other.name && offset == other.offset && unreadable == other.unreadable;
    }
    friend void PrintTo(const Written& w, std::ostream* out) {
      *out << w.name << " at " << w.offset << ", " << w.unreadable << " unreadable";
    }
  };
  std::vector<Written> written;
};

// An image read with the map of the copy that made it: the first pass reads
// up to the range the map marks bad and skips past its large read, so what
// meets that range or lies in the skip waits for the way back and comes
// after the first pass's pictures, in offset order.
TEST_F(CarvingScanTest, PicturesOfWhatIsReadOnTheWayBackComeNextInOffsetOrder) {
  const Bytes baseline = LoadFixture("baseline.jpg");
  const Bytes large = LoadFixture("large.jpg");
  const Bytes progressive = LoadFixture("progressive.jpg");
  const Bytes restart = LoadFixture("restart.jpg");
  const std::uint64_t at_large = 256u << 10;
  const std::uint64_t bad = at_large + 8192;
  ASSERT_GT(large.size(), 8192u + 4096u);
  Bytes image(10u << 20, 0);
  Place(image, 0, baseline);
  Place(image, at_large, large);        // crosses the bad range
  Place(image, 3u << 20, progressive);  // in the first pass's failed read
  Place(image, 9u << 20, restart);      // past the skip after it
  WriteImage(image);
  RescueMap map = NewMap(image.size());
  SetStatus(&map, Span{0, image.size()}, RangeStatus::kFinished);
  SetStatus(&map, Span{bad, bad + 4096}, RangeStatus::kBadSector);
  PictureListingHost listing{abort};
  listing.destination = host.destination;

  const ScanOutcome outcome = CarveImage(image_path.native(), listing, ScanInput{&map});

  EXPECT_EQ(outcome.end, ScanEnd::kFinished);
  EXPECT_FALSE(outcome.read_failed);
  EXPECT_EQ(outcome.unreadable.count, 8u);
  EXPECT_EQ(outcome.unreadable.first, bad);
  EXPECT_EQ(outcome.unreadable.untried_bytes, 0u);
  using Written = PictureListingHost::Written;
  EXPECT_EQ(listing.written, (std::vector<Written>{{Name(1), 0, 0},
                                                   {Name(2), 9u << 20, 0},
                                                   {Name(3), at_large, 4096},
                                                   {Name(4), 3u << 20, 0}}));
  Bytes damaged = large;
  std::fill_n(damaged.begin() + 8192, 4096, 0);
  EXPECT_EQ(Picture(Name(1)), baseline);
  EXPECT_EQ(Picture(Name(2)), restart);
  EXPECT_EQ(Picture(Name(3)), damaged);
  EXPECT_EQ(Picture(Name(4)), progressive);
  // Every byte but the bad ones read, and nothing more.
  const std::vector<Span> failed = SpansOf(outcome.map, RangeStatus::kBadSector);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].begin, bad);
  EXPECT_EQ(failed[0].end, bad + 4096);
  EXPECT_EQ(SpansOf(outcome.map, RangeStatus::kFinished).size(), 2u);
}

TEST_F(CarvingScanTest, ImageLargerThan4GiBIsScannedToItsEnd) {
  // Sparse: the zeros cost no disk space.
  const std::uint64_t four_gib = std::uint64_t{1} << 32;
  const std::uint64_t beyond_4gib = four_gib + 512 * 3;
  const Bytes baseline = LoadFixture("baseline.jpg");
  const Bytes across = JpegOfLength(1030);  // from the last step before 4 GiB into the next
  const Bytes progressive = LoadFixture("progressive.jpg");
  const std::uint64_t in_a_later_read = four_gib + (64u << 20) + 512 * 7;
  WriteImage(kTinyJpeg);
  WriteAt(image_path, four_gib - 512, across);
  WriteAt(image_path, beyond_4gib, baseline);
  WriteAt(image_path, in_a_later_read, progressive);

  const ScanOutcome outcome = CarvingScan(host);

  EXPECT_EQ(outcome.end, ScanEnd::kFinished);
  EXPECT_GT(outcome.bytes_scanned, in_a_later_read);
  EXPECT_EQ(outcome.pictures_written, 4u);
  EXPECT_EQ(Picture(Name(1)), kTinyJpeg);
  EXPECT_EQ(Picture(Name(2)), across);
  EXPECT_EQ(Picture(Name(3)), baseline);
  EXPECT_EQ(Picture(Name(4)), progressive);
  EXPECT_FALSE(fs::exists(image_path));
}

}  // namespace
