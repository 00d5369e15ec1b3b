#pragma once
// One picture the carver wrote, as its report and contact sheet list it.

#include <cstdint>
#include <string>

#include "carving/picture_facts.h"

struct PictureRecord {
  std::string file;      // the name in the destination folder, '/' between folders
  std::uint64_t offset = 0;  // of its first byte in the image
  std::uint32_t length = 0;
  PictureFacts facts;
  std::uint32_t unreadable = 0;  // of its bytes, could not be read (zeros in the file)
  // A copy not written again: the picture written before with its bytes
  // (`file` is then empty). Only --by-date looks for copies.
  std::string duplicate_of{};
  // With --decode: what the decoding check said of it.
  bool checked = false;
  std::string status = {};    // complete, joined, partial or damaged
  double decoded = 0;         // the share of its MCUs that decode
  std::string fragments = {}; // "OFFSET:LENGTH" of each piece on the drive, spaced
};

constexpr std::uint64_t kSectorSize = 512;
