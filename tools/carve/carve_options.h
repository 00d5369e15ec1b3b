#pragma once
// The carver's command line: options, their values, and the two operands.

#include <cstdint>
#include <string>
#include <vector>

#include "carving/native_file.h"

struct CarveOptions {
  bool verbose = false;
  bool by_date = false;      // --by-date: named by date taken, duplicates written once
  bool decode = false;       // --decode: the decoding check, joins and partial pictures
  unsigned threads = 0;      // --threads N: of the decoding check; 0: one per core, at most 8
  NativePath report;         // --report FILE; empty when not asked for
  NativePath html;           // --html FILE
  NativePath map;            // --map FILE: the rescue's map of IMAGE, written
  NativePath image_map;      // --image-map FILE: the map IMAGE was made with, read
  bool size_filter = false;  // --min-size given
  std::uint64_t min_size = 0;
  bool dimension_filter = false;  // --min-dimensions given
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::vector<NativePath> operands;  // IMAGE and DESTDIR, when right
};

enum class CommandLine { kCarve, kHelp, kVersion, kWrongUsage };

// Reads the arguments after the program's name. On kWrongUsage `problem`
// says what is wrong, in a few words.
CommandLine ParseCarveArguments(const std::vector<NativePath>& arguments, CarveOptions* options,
                                std::string* problem);

// "4096", "64k", "2M", "1G" (k or K, M, G: powers of 1024).
bool ParseByteCount(const std::string& text, std::uint64_t* bytes);
// "640x480" (or X); each side 1 to 65535, the range of a JPEG frame.
bool ParseDimensions(const std::string& text, std::uint32_t* width, std::uint32_t* height);
