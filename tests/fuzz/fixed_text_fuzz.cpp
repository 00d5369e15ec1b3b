// Any text into a buffer of any size: the formatter must never write past the
// buffer (AddressSanitizer watches a heap block of exactly that size) and must
// accept exactly the texts that fit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carving/fixed_text.h"

static bool FormatSized(char* buffer, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const bool fits = FormatFixedV(buffer, size, format, args);
  va_end(args);
  return fits;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t buffer_size = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t text_length = std::strlen(text.c_str());  // up to a zero byte

  std::vector<char> buffer(buffer_size, 'x');
  const bool fits = FormatSized(buffer.data(), buffer.size(), "%s", text.c_str());

  if (fits != (text_length < buffer_size)) std::abort();
  if (fits && std::strcmp(buffer.data(), text.c_str()) != 0) std::abort();
  const std::size_t first_zero = fits ? text_length : 0;
  for (std::size_t i = first_zero; i < buffer_size; ++i)
    if (buffer[i] != 0) std::abort();
  return 0;
}
