#include "carving/picture_check.h"

#include <algorithm>

#include "carving/fragment_join.h"
#include "carving/jpeg_decode_check.h"
#include "carving/partial_picture.h"

namespace {

constexpr std::uint64_t kSector = 512;

double Share(const DecodeResult& result) {
  return result.mcus_total == 0 ? 0
                                : static_cast<double>(result.mcus_decoded) /
                                      static_cast<double>(result.mcus_total);
}

}  // namespace

const char* PictureStatusName(PictureStatus status) {
  switch (status) {
    case PictureStatus::kComplete:
      return "complete";
    case PictureStatus::kJoined:
      return "joined";
    case PictureStatus::kPartial:
      return "partial";
    case PictureStatus::kDamaged:
      break;
  }
  return "damaged";
}

bool PictureChecks::Complete(std::uint64_t offset, const std::uint8_t* window, std::size_t size,
                             std::uint32_t walk_length, CheckedPicture* checked) {
  JpegDecodeCheck check;
  const std::uint64_t length = walk_length != 0 ? walk_length : size;
  const DecodeResult result = check.Run({StreamPiece{window, length}});
  if (result.verdict == DecodeVerdict::kComplete && result.end == walk_length) {
    checked->status = PictureStatus::kComplete;
    checked->decoded = 1;
    checked->fragments = {Fragment{offset, walk_length}};
    checked->bytes.clear();
    return true;
  }
  // Bytes that reach no scan are no picture, unless the walk took them.
  if (walk_length != 0 || result.mcus_total > 0) waiting_.push_back(Waiting{offset, walk_length});
  return false;
}

void PictureChecks::Recovered(const Fragment& fragment) {
  const auto at = std::upper_bound(
      recovered_.begin(), recovered_.end(), fragment.offset,
      [](std::uint64_t offset, const Fragment& other) { return offset < other.offset; });
  recovered_.insert(at, fragment);
}

bool PictureChecks::Taken(std::uint64_t offset) const {
  const auto after = std::upper_bound(
      recovered_.begin(), recovered_.end(), offset,
      [](std::uint64_t at, const Fragment& other) { return at < other.offset; });
  if (after == recovered_.begin()) return false;
  const Fragment& before = *(after - 1);
  return offset < before.offset + before.length;
}

CheckedPicture PictureChecks::Repair(const Waiting& candidate, DriveBytes& drive) {
  CheckedPicture checked;
  const ByteSpan window = drive.Bytes(candidate.offset, ImageReader::kWindowSize);
  const std::vector<std::uint8_t> first(window.data, window.data + window.size);
  JpegDecodeCheck check;
  const DecodeResult result = check.Run({StreamPiece{first.data(), first.size()}});
  checked.decoded = Share(result);
  if (result.verdict == DecodeVerdict::kComplete) {
    // The walk ended elsewhere (on an end of image inside a segment it
    // skips, say): the decoded length is the picture.
    checked.status = PictureStatus::kComplete;
    checked.fragments = {Fragment{candidate.offset, result.end}};
    checked.bytes.assign(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(result.end));
    return checked;
  }
  if (result.verdict == DecodeVerdict::kDamaged && result.mcus_total > 0) {
    JoinFound join;
    if (FindContinuation(check, first, candidate.offset, result.end, drive, &join)) {
      const ByteSpan second = drive.Bytes(join.second_offset, join.second_length);
      if (second.size == join.second_length) {
        checked.status = PictureStatus::kJoined;
        checked.decoded = 1;
        checked.fragments = {Fragment{candidate.offset, join.first_length},
                             Fragment{join.second_offset, join.second_length}};
        checked.bytes.assign(first.begin(),
                             first.begin() + static_cast<std::ptrdiff_t>(join.first_length));
        checked.bytes.insert(checked.bytes.end(), second.data, second.data + second.size);
        return checked;
      }
    }
    double share = 0;
    if (IntactPart(check, first, result.end, &checked.bytes, &share)) {
      checked.status = PictureStatus::kPartial;
      if (!check.frame().progressive) checked.decoded = share;
      const std::uint64_t kept = std::min<std::uint64_t>(result.end / kSector * kSector, first.size());
      checked.fragments = {Fragment{candidate.offset, kept}};
      return checked;
    }
  }
  // Nothing intact to show: what the walk took is kept, said to be damaged.
  checked.status = PictureStatus::kDamaged;
  if (candidate.walk_length != 0) {
    checked.fragments = {Fragment{candidate.offset, candidate.walk_length}};
    checked.bytes.assign(first.begin(),
                         first.begin() + std::min<std::ptrdiff_t>(
                                             static_cast<std::ptrdiff_t>(candidate.walk_length),
                                             static_cast<std::ptrdiff_t>(first.size())));
  }
  return checked;
}
