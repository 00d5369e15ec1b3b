#pragma once
// One picture the carver wrote, as its report and contact sheet list it.

#include <cstdint>
#include <string>

#include "carving/picture_facts.h"

struct PictureRecord {
  std::string file;      // the name in the destination folder, '/' between folders
  std::uint64_t offset;  // of its first byte in the image
  std::uint32_t length;
  PictureFacts facts;
  std::uint32_t unreadable = 0;  // of its bytes, could not be read (zeros in the file)
  // A copy not written again: the picture written before with its bytes
  // (`file` is then empty). Only --by-date looks for copies.
  std::string duplicate_of{};
};

constexpr std::uint64_t kSectorSize = 512;
