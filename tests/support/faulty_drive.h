#pragma once
// The faulty drive as a test drives it: a FUSE file (tests/support/
// faulty_drive.c) whose reads fail where the test says, mounted by the ctest
// fixture `faulty_drive` (tests/support/faulty-drive-fixture). Under Wine it
// is the raw device of the test prefix's removable drive F:.
//
// The drive is shared by every test of a build: a test that uses it names
// the fixture and the resource lock `faulty_drive` (velmora_uses_faulty_drive
// in tests/CMakeLists.txt), so no two such tests run at once.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// The raw device that reads the faulty drive, on Windows.
constexpr const char* kFaultyDriveDevice = "\\\\.\\F:";

// Empty when the drive is mounted; else why it is not, for GTEST_SKIP.
std::string FaultyDriveUnavailable();

// The card the drive reads from its next open on, and its faults: lines of
// "bad OFFSET LENGTH" (EIO), "gone OFFSET" (ENXIO, a card pulled out), and
// the others that tests/support/faulty_drive.c lists. Also empties the read
// log.
void SetFaultyCard(const Bytes& card, const std::string& faults = "");

// The same for a card of `size` bytes that holds `start` at its beginning
// and zeros after it, kept sparse on disk: a card of gibibytes costs no
// more than its start.
void SetFaultyCardOfSize(const Bytes& start, std::uint64_t size, const std::string& faults = "");

// The mounted card.img as this program sees it, a plain file.
fs::path FaultyCardFile();

struct DriveRead {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool ok = false;
  bool short_answer = false;  // answered with `length` bytes, fewer than asked
  long reader = 0;            // the Linux thread that asked for it
  bool operator==(const DriveRead& other) const {
    return offset == other.offset && length == other.length && ok == other.ok;
  }
};

// Every read request the drive answered since the card was set, in order.
std::vector<DriveRead> FaultyDriveReads();

// Whether the Linux thread `reader` of a DriveRead has ended (it is gone, or
// only its exit status is left): from then on it can read nothing.
bool DriveReaderEnded(long reader);

// The Linux threads of this program, which may read the drive too (the
// window's drive list does).
std::vector<long> DriveReadersOfThisProgram();
