/*
 * Turns the figures of a copy into the sentences shown for it. BytesCopiedText makes the base
 * line, to which ProgressText adds the percent, the time left and the unreadable sectors, each
 * only where its figures allow it.
 */
#include "tools/dd/progress_text.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

std::string BytesCopiedText(std::uint64_t bytes, double seconds) {
  // No time passed gives a rate of 0.0 instead of a division by zero; 50,000,000 bytes in 2 s give
  // 25.0 MB/s.
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
  char text[160] = {};
  std::snprintf(
      text, sizeof text, "%" PRIu64 " bytes (%.1f MB, %.1f MiB) copied, %.3f s, %.1f MB/s", bytes,
      static_cast<double>(bytes) / 1e6, static_cast<double>(bytes) / 1048576.0, seconds, rate);
  return text;
}

std::string UnreadableText(const UnreadableSectors& unreadable) {
  char text[160] = {};
  if (unreadable.count == 1) {
    std::snprintf(text, sizeof text, "1 unreadable sector written as zeros, at byte %" PRIu64,
                  unreadable.first);
  } else {
    std::snprintf(text, sizeof text,
                  "%" PRIu64 " unreadable sectors written as zeros, the first at byte %" PRIu64
                  ", the last at byte %" PRIu64,
                  unreadable.count, unreadable.first, unreadable.last);
  }
  return text;
}

std::string UntriedText(std::uint64_t bytes) {
  char text[160] = {};
  std::snprintf(text, sizeof text,
                "%" PRIu64 " bytes (%.1f MiB) never tried within the limit of failed reads, "
                "written as zeros",
                bytes, static_cast<double>(bytes) / 1048576.0);
  return text;
}

std::string ProgressText(std::uint64_t bytes, double seconds, std::uint64_t size,
                         std::uint64_t unreadable) {
  std::string text = BytesCopiedText(bytes, seconds);
  // With more bytes than `size` the percent and the time left are dropped: the unsigned `size -
  // bytes` below would wrap round to a huge number.
  if (size > 0 && bytes <= size) {
    // Whole percents, rounded down: 100 only once every byte is there.
    const int percent =
        bytes == size ? 100
                      : std::min(99, static_cast<int>(100.0 * static_cast<double>(bytes) /
                                                      static_cast<double>(size)));
    char done[80] = {};
    std::snprintf(done, sizeof done, ", %d%% done", percent);
    text += done;
    if (bytes > 0 && seconds > 0) {
      // The rest at the average rate so far: 300 of 1200 bytes in 10 s leave 900 * 10 / 300 = 30
      // s. Rounding up keeps "0 s left" for a finished copy.
      const double left = static_cast<double>(size - bytes) * seconds / static_cast<double>(bytes);
      std::snprintf(done, sizeof done, ", %.0f s left", std::ceil(left));
      text += done;
    }
  }
  if (unreadable > 0) {
    text += ", " + std::to_string(unreadable) + " unreadable sector" + (unreadable == 1 ? "" : "s");
  }
  return text;
}
