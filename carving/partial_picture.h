#pragma once
// The visible part of a damaged picture: its intact rows of MCUs as a
// picture of its own, which any viewer shows without complaint.

#include <cstdint>
#include <vector>

#include "carving/jpeg_decode_check.h"

// From `check`, which broke at `break_at` in `bytes`: for a sequential frame
// the rows that end well before the break, under a frame header of their
// height; for a progressive one the scans that decoded whole. False when no
// row is left. `share` is the part's share of the MCUs: of the frame, or of
// the scans reached.
bool IntactPart(const JpegDecodeCheck& check, const std::vector<std::uint8_t>& bytes,
                std::uint64_t break_at, std::vector<std::uint8_t>* part, double* share);
