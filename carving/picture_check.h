#pragma once
// What the decoding check makes of the scan's candidates: a complete picture
// is written as found; a damaged one is looked at again once the whole drive
// has been scanned, when the pictures recovered are known, and comes out
// joined with its continuation, cut to its intact rows, or as damaged.

#include <cstdint>
#include <vector>

#include "carving/image_reader.h"
#include "carving/jpeg_decode_check.h"

enum class PictureStatus { kComplete, kJoined, kPartial, kDamaged };
const char* PictureStatusName(PictureStatus status);

// One piece of a picture on the drive.
struct Fragment {
  std::uint64_t offset;
  std::uint64_t length;
};

struct CheckedPicture {
  PictureStatus status = PictureStatus::kDamaged;
  double decoded = 0;  // the share of the picture's MCUs that decode
  std::vector<Fragment> fragments;
  // Joined and partial pictures: the bytes to write, made from the drive's.
  std::vector<std::uint8_t> bytes;
};

// The drive as the search for continuations reads it.
class DriveBytes {
 public:
  virtual ~DriveBytes() = default;
  // `want` bytes (at most ImageReader::kWindowSize) at `offset`, fewer at the
  // drive's end; valid until the next call.
  virtual ByteSpan Bytes(std::uint64_t offset, std::size_t want) = 0;
  // True when the sector at `offset` belongs to a picture recovered already.
  virtual bool Taken(std::uint64_t offset) const = 0;
};

// The trials of joins left to a scan, and whether a search was cut short for
// want of them (with more left it might have gone on).
struct TrialBudget {
  std::uint64_t left = 0;
  bool ran_out = false;
};

// True when `offset` lies in one of `fragments`, sorted by offset.
bool InFragments(const std::vector<Fragment>& fragments, std::uint64_t offset);

// The candidates of one scan: those whose first look found damage wait here.
class PictureChecks {
 public:
  PictureChecks();

  struct Waiting {
    std::uint64_t offset;
    std::uint32_t walk_length;  // what the marker walk accepted, or 0
    std::uint64_t first_end;    // where the first look's decoding ended
  };

  // The first look's decoding of a candidate: of its `walk_length` bytes, or
  // of the whole window where the walk took none. It reads only `window`
  // and keeps nothing, so any thread may run it.
  static DecodeResult FirstLook(const std::uint8_t* window, std::size_t size,
                                std::uint32_t walk_length);

  // The first look, as the scan meets a candidate in offset order: true for
  // a complete picture of `walk_length` bytes, which the scan writes now. Any
  // other that looks like a picture is kept for Repair.
  bool Complete(std::uint64_t offset, std::uint32_t walk_length, const DecodeResult& look,
                CheckedPicture* checked);

  // The sectors of a picture written, which the search for continuations
  // passes over.
  void Recovered(const Fragment& fragment);
  bool Taken(std::uint64_t offset) const;

  const std::vector<Waiting>& waiting() const { return waiting_; }

  // The second look at a waiting candidate, over the whole drive. Its
  // bytes are empty when nothing of it is worth writing.
  CheckedPicture Repair(const Waiting& candidate, DriveBytes& drive);
  // The same look with `trials` in place of the scan's: it keeps nothing,
  // so any thread may run it. What it makes depends on the drive's bytes, on
  // what `drive` answers to Taken, and on the trials it was given.
  static CheckedPicture RepairWith(const Waiting& candidate, DriveBytes& drive,
                                   TrialBudget* trials);

  // The sectors taken so far, sorted by offset, and the trials left: what a
  // second look done ahead of its turn is given.
  const std::vector<Fragment>& recovered() const { return recovered_; }
  std::uint64_t trials_left() const { return join_trials_left_; }
  // A second look done ahead and taken in its turn spent `trials`.
  void SpendTrials(std::uint64_t trials) { join_trials_left_ -= trials; }

 private:
  std::vector<Waiting> waiting_;
  std::vector<Fragment> recovered_;  // sorted by offset
  std::uint64_t join_trials_left_;
};
