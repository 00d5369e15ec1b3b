#pragma once
// The search for a broken picture's continuation on the drive: a sector
// after the break where decoding, gone on from the picture's last MCUs
// before the break, runs cleanly to the end of image, and where the rows
// across the seam match.

#include <cstdint>
#include <vector>

#include "carving/jpeg_decode_check.h"
#include "carving/picture_check.h"

// How far the search goes: sectors up to this far past the break (those of
// pictures recovered already passed over), and at most this many bytes
// decoded in all its trials of one picture.
constexpr std::uint64_t kJoinSearchBytes = 32u << 20;
// Sectors this far before the picture are searched too, after those past it
// (a file system may put a file's later part into an earlier hole: ntfs-3g
// put the rest of photos that began near a full drive's end 15 MB before).
constexpr std::uint64_t kJoinSearchBefore = 32u << 20;
constexpr std::uint64_t kJoinDecodeBudget = 16u << 20;
// Trials of one scan in all, so that an image full of broken candidates
// (every sector a picture's start) still ends within minutes; the pictures
// after the budget are only cut to their intact rows.
constexpr std::uint64_t kJoinTrialBudget = 2u << 20;

struct JoinFound {
  std::uint64_t first_length = 0;   // of what goes before, from the picture's start
  std::uint64_t second_offset = 0;  // of the continuation on the drive
  std::uint64_t second_length = 0;  // complete: up to its end of image
  // False for a middle piece: decoding went on cleanly past the seam and
  // broke again further on; its length then reaches a little past that.
  bool complete = false;
};

// `first` holds the picture's bytes as far as they are known (from the
// drive, or joined already), and `check` broke at `break_at` in them; byte
// P of `first` near the break lies at `origin` + P on the drive. A
// continuation that decodes to the end is taken first; `middle_too` takes
// a middle piece where none is found. Each trial of a sector and a cut
// takes one of `trials`; none left, the search gives up.
bool FindContinuation(const JpegDecodeCheck& check, const std::vector<std::uint8_t>& first,
                      std::uint64_t origin, std::uint64_t break_at, DriveBytes& drive,
                      bool middle_too, TrialBudget* trials, JoinFound* found);

// Zeros and a repeated pattern decode on for long in some scans (empty
// blocks of an AC band): where whole sectors of one pattern end shortly
// before `break_at` in `bytes`, the offset of the sector they begin with, the
// break's other place; else 0.
std::uint64_t RepeatedRunBefore(const std::vector<std::uint8_t>& bytes, std::uint64_t break_at);

// True when the first component's DC values across the seam, where MCU
// `seam_mcu` was decoded from both fragments, vary no more than between the
// rows above it; only blocks of the first `decoded_mcus` MCUs count.
bool SeamMatches(const JpegDecodeCheck& joined, std::uint32_t seam_mcu,
                 std::uint64_t decoded_mcus);
