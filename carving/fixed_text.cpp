#include "carving/fixed_text.h"

#include <cstdio>
#include <cstring>

bool FormatFixedV(char* buffer, std::size_t size, const char* format, std::va_list args) {
  if (buffer == nullptr || size == 0) return false;
  std::memset(buffer, 0, size);
  // vsnprintf writes at most size bytes and tells how long the whole text is;
  // a negative result is a conversion it could not do.
  const int needed = std::vsnprintf(buffer, size, format, args);
  if (needed < 0 || static_cast<std::size_t>(needed) >= size) {
    std::memset(buffer, 0, size);
    return false;
  }
  return true;
}
