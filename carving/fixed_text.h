#pragma once
// Text in fixed-size 8-bit buffers. Paths, messages and command lines are built
// in zero-filled buffers of a fixed size; these helpers never write past the
// end of one. A text that does not fit is refused, not shortened: a shortened
// path could name some other file.

#include <cstdarg>
#include <cstddef>

#if defined(__MINGW_PRINTF_FORMAT)
#define VELMORA_PRINTF_LIKE(format_index, first_arg) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_arg)))
#elif defined(__GNUC__)
#define VELMORA_PRINTF_LIKE(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#else
#define VELMORA_PRINTF_LIKE(format_index, first_arg)
#endif

// Zero-fills all `size` bytes of `buffer`, then formats into it. Returns true
// when the whole text and its terminating zero fit; otherwise the buffer is
// left all zero and the result is false.
bool FormatFixedV(char* buffer, std::size_t size, const char* format, std::va_list args);

// FormatFixedV for a buffer whose size the compiler knows.
template <std::size_t Size>
bool FormatFixed(char (&buffer)[Size], const char* format, ...) VELMORA_PRINTF_LIKE(2, 3);

template <std::size_t Size>
bool FormatFixed(char (&buffer)[Size], const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const bool fits = FormatFixedV(buffer, Size, format, args);
  va_end(args);
  return fits;
}
