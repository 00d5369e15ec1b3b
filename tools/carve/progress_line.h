#pragma once
// The progress line on a terminal: one line on stderr, rewritten in place,
// and the texts it shares with the closing summary.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// "12.3 MB" (MiB, as the rest of the program counts them).
std::string Megabytes(std::uint64_t bytes);
// "1 picture", "2 pictures".
std::string Pictures(std::uint32_t count);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // `image_size` is -1 where the system cannot tell.
  ProgressLine(bool enabled, std::int64_t image_size, Clock::time_point start)
      : enabled_(enabled), image_size_(image_size), start_(start) {}

  void Show(std::uint64_t position, std::uint32_t pictures);
  void Clear();

 private:
  bool enabled_;
  std::int64_t image_size_;
  Clock::time_point start_;
  Clock::time_point shown_at_;
  std::size_t width_ = 0;  // characters of the line now on the screen
};
