#pragma once
// Reads the few Exif facts the carver reports from the TIFF structure of an
// Exif block. The block comes from a card, so it is untrusted: every count and
// offset in it is checked against the block's own bounds before it is used.

#include <cstddef>
#include <cstdint>
#include <string>

struct ExifFacts {
  std::string taken;  // DateTimeOriginal as YYYY-MM-DDTHH:MM:SS; empty when absent
  std::string make;   // printable ASCII only; empty when absent
  std::string model;
  std::uint16_t orientation = 0;  // 1 to 8; 0 when absent or out of range
};

// `tiff` points at the TIFF header that follows "Exif\0\0" in an APP1 segment,
// `length` bytes of it. Reads IFD0 and the Exif IFD it points to; nothing
// outside [tiff, tiff + length) is read, whatever the block says.
ExifFacts ReadExif(const std::uint8_t* tiff, std::size_t length);
