// dd.exe: copies a drive, from its first byte on, into an image file.
// Until the copy is built, it says so and fails, so that a recovery started
// with it finds no image instead of a wrong one.
#include <cstdio>

int wmain(int, wchar_t**) {
  std::fputs("dd: copying is not available in this build\n", stderr);
  return 1;
}
