#pragma once
// The texts of dd's progress lines and summary. Portable, so that it is
// tested natively too.

#include <cstdint>
#include <string>

#include "tools/dd/unreadable.h"

// "B bytes (X MB, Y MiB) copied, S s, R MB/s": MB are 10^6 bytes.
std::string BytesCopiedText(std::uint64_t bytes, double seconds);

// "K unreadable sectors written as zeros, the first at byte F, the last at
// byte L", or for one "1 unreadable sector written as zeros, at byte F".
std::string UnreadableText(const UnreadableSectors& unreadable);

// "B bytes (X MiB) never tried within the limit of failed reads, written as
// zeros": what the rescue left between the sectors it found bad.
std::string UntriedText(std::uint64_t bytes);

// What a progress line says after `seconds`: the bytes line; where the
// input's size is known (`size` > 0), ", P% done, T s left" at the rate so
// far; and ", K unreadable sectors" once there are any.
std::string ProgressText(std::uint64_t bytes, double seconds, std::uint64_t size,
                         std::uint64_t unreadable);
