#include "carving/image_source.h"

#include <algorithm>
#include <vector>

FileSource::FileSource(NativeFile& file) : file_(file) {
  const std::int64_t size = file.Size();
  // A character device such as /dev/urandom reports 0: that is no size.
  if (size > 0 || (size == 0 && file.IsRegularFile())) {
    size_ = static_cast<std::uint64_t>(size);
  }
}

SourceRead FileSource::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
  const std::int64_t count = file_.ReadAt(offset, to, size);
  if (count > 0) return SourceRead{ReadOutcome::kData, static_cast<std::size_t>(count)};
  if (count == 0) return SourceRead{ReadOutcome::kEnd, 0};
  if (count == NativeFile::kDeviceGone) return SourceRead{ReadOutcome::kGone, 0};
  return SourceRead{ReadOutcome::kUnreadable, 0};
}

SourceRead MappedImageSource::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
  const std::vector<Span> rescued =
      SpansOfWithin(map_, RangeStatus::kFinished, Span{offset, offset + size});
  // As a drive answers a read that meets a bad range: the bytes before it.
  if (rescued.empty() || rescued.front().begin != offset) {
    return SourceRead{ReadOutcome::kUnreadable, 0};
  }
  return image_.ReadAt(offset, to, static_cast<std::size_t>(rescued.front().Size()));
}
