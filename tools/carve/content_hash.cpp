#include "tools/carve/content_hash.h"

#include <initializer_list>

// XXH64 as its author specifies it: four lanes over 32-byte stripes, the
// lanes merged, then the tail in 8-, 4- and 1-byte pieces and a final mix.
// Every word is read little-endian, so the hash is the same on any system.
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5u;

std::uint64_t RotateLeft(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

std::uint64_t Read64(const std::uint8_t* at) {
  return std::uint64_t{at[0]} | std::uint64_t{at[1]} << 8 | std::uint64_t{at[2]} << 16 |
         std::uint64_t{at[3]} << 24 | std::uint64_t{at[4]} << 32 | std::uint64_t{at[5]} << 40 |
         std::uint64_t{at[6]} << 48 | std::uint64_t{at[7]} << 56;
}

std::uint64_t Read32(const std::uint8_t* at) {
  return std::uint64_t{at[0]} | std::uint64_t{at[1]} << 8 | std::uint64_t{at[2]} << 16 |
         std::uint64_t{at[3]} << 24;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t input) {
  lane += input * kPrime2;
  return RotateLeft(lane, 31) * kPrime1;
}

std::uint64_t MergeLane(std::uint64_t hash, std::uint64_t lane) {
  hash ^= Round(0, lane);
  return hash * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t ContentHash(const std::uint8_t* bytes, std::size_t length) {
  const std::uint8_t* at = bytes;
  const std::uint8_t* const end = bytes + length;
  std::uint64_t hash;
  if (length >= 32) {
    // Four lanes in four variables: the compiler keeps them in registers.
    std::uint64_t lane1 = kPrime1 + kPrime2;
    std::uint64_t lane2 = kPrime2;
    std::uint64_t lane3 = 0;
    std::uint64_t lane4 = 0 - kPrime1;
    for (; end - at >= 32; at += 32) {
      lane1 = Round(lane1, Read64(at));
      lane2 = Round(lane2, Read64(at + 8));
      lane3 = Round(lane3, Read64(at + 16));
      lane4 = Round(lane4, Read64(at + 24));
    }
    hash =
        RotateLeft(lane1, 1) + RotateLeft(lane2, 7) + RotateLeft(lane3, 12) + RotateLeft(lane4, 18);
    for (const std::uint64_t lane : {lane1, lane2, lane3, lane4}) hash = MergeLane(hash, lane);
  } else {
    hash = kPrime5;
  }
  hash += static_cast<std::uint64_t>(length);
  for (; end - at >= 8; at += 8) {
    hash ^= Round(0, Read64(at));
    hash = RotateLeft(hash, 27) * kPrime1 + kPrime4;
  }
  if (end - at >= 4) {
    hash ^= Read32(at) * kPrime1;
    hash = RotateLeft(hash, 23) * kPrime2 + kPrime3;
    at += 4;
  }
  for (; at < end; ++at) {
    hash ^= *at * kPrime5;
    hash = RotateLeft(hash, 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}
