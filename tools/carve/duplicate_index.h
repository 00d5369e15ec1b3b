#pragma once
// The pictures one run wrote, by content, so that a later byte-identical copy
// (a photo saved twice, or copied back onto the card) is written only once.
// A copy is decided by a hash, then by comparing every byte with the file
// written before: never by name or size alone.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "carving/native_file.h"

class DuplicateIndex {
 public:
  // The name of a picture written before whose file holds exactly the
  // `length` bytes at `bytes`, or "" where none does. `hash` is their
  // ContentHash. A file changed or gone since it was written matches nothing.
  std::string Find(const std::uint8_t* bytes, std::uint32_t length, std::uint64_t hash) const;

  // A picture written, in its file at `path`, under `name`.
  void Add(std::uint64_t hash, std::uint32_t length, NativePath path, std::string name);

 private:
  struct Written {
    std::uint32_t length;
    NativePath path;
    std::string name;
  };
  std::unordered_multimap<std::uint64_t, Written> written_;  // by hash
};

// True when the file at `path` holds exactly the `length` bytes at `bytes`;
// false also where it cannot be read.
bool FileHolds(const NativePath& path, const std::uint8_t* bytes, std::uint32_t length);
