#pragma once
// The map as a GNU ddrescue mapfile, so that ddrescuelog and ddrescueview
// read it, and mapfiles written by ddrescue read back as a map.

#include <string>
#include <string_view>

#include "rescue/rescue_map.h"

// The mapfile's text; `written_by` goes into its first comment line.
std::string FormatMapfile(const RescueMap& map, std::string_view written_by);

struct MapfileRead {
  bool ok = false;
  RescueMap map;
  std::string error;  // which line, and what is wrong with it
};

// Reads a mapfile's text: comments, the status line, then contiguous
// `pos size status` lines (numbers in decimal, 0x hex or 0 octal). What lies
// before its first block reads as non-tried.
MapfileRead ParseMapfile(std::string_view text);
