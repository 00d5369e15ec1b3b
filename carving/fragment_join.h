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
// decoded to the end in trials that looked right at first.
constexpr std::uint64_t kJoinSearchBytes = 32u << 20;
constexpr std::uint64_t kJoinDecodeBudget = 64u << 20;

struct JoinFound {
  std::uint64_t first_length;   // of the first fragment, from the picture's start
  std::uint64_t second_offset;  // of the second on the drive
  std::uint64_t second_length;
};

// `first` holds the picture's bytes from `offset` on, as far as the drive
// had them; `check` broke at `break_at` in them.
bool FindContinuation(const JpegDecodeCheck& check, const std::vector<std::uint8_t>& first,
                      std::uint64_t offset, std::uint64_t break_at, DriveBytes& drive,
                      JoinFound* found);

// True when the first component's DC values across the seam, where MCU
// `seam_mcu` was decoded from both fragments, vary no more than between the
// rows above it.
bool SeamMatches(const JpegDecodeCheck& joined, std::uint32_t seam_mcu);
