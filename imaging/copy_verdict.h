#pragma once
// What the copy tool's end says about the image it made: read from its exit
// code and the end of its output, for the recovery to tell at its end. No
// Windows header: the reading is plain text work.

#include <string>

#include "carving/image_origin.h"

// How the copy ended, as the runner saw it.
struct CopyEnd {
  bool started = false;         // false: the tool could not be started
  unsigned long exit_code = 0;  // 0: the copy reached the end of the drive
  std::string output_tail;      // the last of what it wrote, its summary among it
};

// The image's origin for the closing lines:
// - a complete copy with nothing unreadable: nothing to add;
// - a complete copy with unreadable sectors: the whole drive, and a line
//   with "could not be read", their count and that pictures crossing them
//   may be damaged;
// - anything else (the tool missing or failed, the drive gone, the disk
//   full): not the whole drive, and a line "The disk image is incomplete:"
//   that names how far the copy got and why.
ImageOrigin JudgeCopy(const CopyEnd& end);
