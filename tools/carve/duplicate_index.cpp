/*
 * Finds an earlier picture with the same content by hash, then reads its file back to be sure. Add
 * stores entries that may share a hash, and Find tries each in turn. FileHolds compares piece by
 * piece.
 */
#include "tools/carve/duplicate_index.h"

#include <cstring>
#include <utility>

std::string DuplicateIndex::Find(const std::uint8_t* bytes, std::uint32_t length,
                                 std::uint64_t hash) const {
  const auto same_hash = written_.equal_range(hash);
  for (auto it = same_hash.first; it != same_hash.second; ++it) {
    const Written& earlier = it->second;
    if (earlier.length == length && FileHolds(earlier.path, bytes, length)) return earlier.name;
  }
  return "";
}

void DuplicateIndex::Add(std::uint64_t hash, std::uint32_t length, NativePath path,
                         std::string name) {
  written_.emplace(hash, Written{length, std::move(path), std::move(name)});
}

bool FileHolds(const NativePath& path, const std::uint8_t* bytes, std::uint32_t length) {
  int error = 0;
  NativeFile file = OpenForReading(path, &error);
  if (!file.IsOpen()) return false;
  std::uint8_t piece[64 * 1024];
  std::uint64_t at = 0;
  while (at < length) {
    const std::int64_t count = file.ReadAt(at, piece, sizeof piece);
    // Zero means the file ended early. A count past the bytes left means it is longer: 150 read
    // against a length of 100 fails here, before memcmp could run past `bytes`.
    if (count <= 0 || static_cast<std::uint64_t>(count) > length - at) return false;
    if (std::memcmp(piece, bytes + at, static_cast<std::size_t>(count)) != 0) return false;
    at += static_cast<std::uint64_t>(count);
  }
  // Not one byte more: a file that grew holds another stream.
  return file.ReadAt(at, piece, 1) == 0;
}
