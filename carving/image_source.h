#pragma once
// What the scan reads through the rescue: an image file or a drive, and an
// image file seen through the map of the rescue that made it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "carving/native_file.h"
#include "rescue/rescue_map.h"
#include "rescue/source.h"

class FileSource : public RescueSource {
 public:
  // `file` must outlive the source.
  explicit FileSource(NativeFile& file);

  SourceRead ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) override;
  std::optional<std::uint64_t> Size() const override { return size_; }

 private:
  NativeFile& file_;
  std::optional<std::uint64_t> size_;
};

// An image whose bytes count only where its map says they were rescued:
// the rest reads as unreadable, as on the drive it was copied from, and so
// is counted as failed or untried like that drive's sectors. Past the map's
// end nothing was rescued either.
class MappedImageSource : public RescueSource {
 public:
  // Both must outlive the source.
  MappedImageSource(RescueSource& image, const RescueMap& map) : image_(image), map_(map) {}

  SourceRead ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) override;
  std::optional<std::uint64_t> Size() const override { return image_.Size(); }

 private:
  RescueSource& image_;
  const RescueMap& map_;
};
