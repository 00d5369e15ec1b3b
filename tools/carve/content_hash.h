#pragma once
// A fast 64-bit hash of a picture's bytes (XXH64, seed 0), so two copies of
// one photo meet without comparing every pair of pictures byte by byte. Two
// streams with one hash are still compared in full before they count as one.

#include <cstddef>
#include <cstdint>

std::uint64_t ContentHash(const std::uint8_t* bytes, std::size_t length);
