#pragma once
// What the recovery knows of how its image was made, for the closing lines.
// The scan only sees an image: this tells whether it holds the whole drive,
// and gives a line to say after the closing lines.

#include <string>

struct ImageOrigin {
  bool whole_drive = true;
  std::string closing_note;  // empty: nothing to add
};
