#pragma once
// What the runner's test child writes in its "burst" mode, for the test to
// compare with: "0001 line\r\n0002 line\r\n..." cut at `size` bytes.
#include <cstdio>
#include <string>

inline std::string NumberedLines(std::size_t size) {
  std::string text;
  char line[32];
  for (int number = 1; text.size() < size; ++number) {
    std::snprintf(line, sizeof line, "%04d line\r\n", number);
    text += line;
  }
  text.resize(size);
  return text;
}
