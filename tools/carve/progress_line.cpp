/*
 * Draws the scan's status over itself on stderr and formats sizes and picture counts. Show and
 * Clear share width_, the characters now on the screen. At 0 no line is there, so Show draws
 * without waiting and Clear does nothing.
 */
#include "tools/carve/progress_line.h"

#include <cstdio>

namespace {
constexpr double kMegabyte = 1024.0 * 1024.0;
}  // namespace

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / kMegabyte);
  return text;
}

std::string Pictures(std::uint32_t count) {
  return std::to_string(count) + (count == 1 ? " picture" : " pictures");
}

void ProgressLine::Show(std::uint64_t position, std::uint32_t pictures) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  // A terminal redrawn more often than this only flickers.
  if (width_ > 0 && now - shown_at_ < std::chrono::milliseconds(250)) return;
  shown_at_ = now;

  const double seconds = std::chrono::duration<double>(now - start_).count();
  // The average since the start, not the current speed: 10 MiB after 2 seconds shows 5.0. Zero
  // elapsed time must not divide.
  const double rate = seconds > 0 ? static_cast<double>(position) / kMegabyte / seconds : 0;
  char text[160];
  int length;
  // An unknown size (-1) or an empty one gets no percentage, which would divide by it.
  if (image_size_ > 0) {
    const double percent = 100.0 * static_cast<double>(position) / static_cast<double>(image_size_);
    length = std::snprintf(text, sizeof text, "Scanning: %5.1f%% of %s, %.1f MB/s, %s found",
                           percent > 100 ? 100.0 : percent,
                           Megabytes(static_cast<std::uint64_t>(image_size_)).c_str(), rate,
                           Pictures(pictures).c_str());
  } else {
    length = std::snprintf(text, sizeof text, "Scanning: %s, %.1f MB/s, %s found",
                           Megabytes(position).c_str(), rate, Pictures(pictures).c_str());
  }
  if (length < 0) return;
  const std::size_t new_width = static_cast<std::size_t>(length);
  // Blanks cover what a longer line before left on the screen.
  const std::size_t padding = width_ > new_width ? width_ - new_width : 0;
  // The empty string padded to a width prints just blanks: 60 characters before and 55 now give 5.
  std::fprintf(stderr, "\r%s%*s", text, static_cast<int>(padding), "");
  std::fflush(stderr);
  // The blanks count too, so Clear wipes the full stretch.
  width_ = new_width + padding;
}

void ProgressLine::Clear() {
  if (width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
  width_ = 0;
}
