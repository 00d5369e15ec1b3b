#pragma once
// What the carver reports about a picture it wrote: the frame's size and
// coding, and the Exif facts, all read from the segments ahead of the first
// scan, as the marker walk steps over them.

#include <cstdint>

#include "carving/exif_reader.h"

enum class FrameCoding { kUnknown, kBaseline, kProgressive, kArithmetic };

struct PictureFacts {
  std::uint16_t width = 0;   // 0 when the stream has no frame header, or says 0
  std::uint16_t height = 0;  // 0 likewise (a height given later, by DNL, stays 0)
  FrameCoding coding = FrameCoding::kUnknown;
  ExifFacts exif;  // empty fields when the stream has no Exif block
};

// `stream` is a complete JPEG stream of `length` bytes as JpegExtent measured
// it. Follows the same chain of segments as the walk, from SOI to the first
// SOS; the first frame header and the first Exif APP1 segment on it count.
// Reads nothing at or beyond `length`.
PictureFacts ReadPictureFacts(const std::uint8_t* stream, std::uint32_t length);

// "baseline", "progressive", "arithmetic", or "" for kUnknown.
const char* CodingName(FrameCoding coding);
