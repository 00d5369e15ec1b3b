#include "carving/picture_check.h"

#include <algorithm>

#include "carving/fragment_join.h"
#include "carving/jpeg_decode_check.h"
#include "carving/partial_picture.h"

namespace {

// Pieces of one picture a join puts together at most.
constexpr std::size_t kMostFragments = 16;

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

PictureChecks::PictureChecks() : join_trials_left_(kJoinTrialBudget) {}

DecodeResult PictureChecks::FirstLook(const std::uint8_t* window, std::size_t size,
                                      std::uint32_t walk_length) {
  JpegDecodeCheck check;
  // Only the verdict is kept: a second look decodes again with its own marks,
  // so none are stored here (a store an MCU, and a ring of them cleared for
  // every candidate).
  check.StopRecordingMarks();
  const std::uint64_t length = walk_length != 0 ? walk_length : size;
  return check.Run({StreamPiece{window, length}});
}

bool PictureChecks::Complete(std::uint64_t offset, std::uint32_t walk_length,
                             const DecodeResult& result, CheckedPicture* checked) {
  if (result.verdict == DecodeVerdict::kComplete && result.end == walk_length) {
    checked->status = PictureStatus::kComplete;
    checked->decoded = 1;
    checked->fragments = {Fragment{offset, walk_length}};
    checked->bytes.clear();
    return true;
  }
  // Bytes that reach no scan are no picture, unless the walk took them.
  if (walk_length != 0 || result.mcus_total > 0) {
    waiting_.push_back(Waiting{offset, walk_length, result.end});
  }
  return false;
}

void PictureChecks::Recovered(const Fragment& fragment) {
  const auto at = std::upper_bound(
      recovered_.begin(), recovered_.end(), fragment.offset,
      [](std::uint64_t offset, const Fragment& other) { return offset < other.offset; });
  recovered_.insert(at, fragment);
}

bool InFragments(const std::vector<Fragment>& fragments, std::uint64_t offset) {
  const auto after = std::upper_bound(
      fragments.begin(), fragments.end(), offset,
      [](std::uint64_t at, const Fragment& other) { return at < other.offset; });
  if (after == fragments.begin()) return false;
  const Fragment& before = *(after - 1);
  return offset < before.offset + before.length;
}

bool PictureChecks::Taken(std::uint64_t offset) const { return InFragments(recovered_, offset); }

namespace {

// Joins the picture with the pieces that continue it, up to kMostFragments
// in all (or two, without `middles`); `check` and `result` are those of
// `first` alone. `took_middle` tells whether a middle piece was taken.
bool JoinPieces(std::uint64_t offset, const std::vector<std::uint8_t>& first,
                const JpegDecodeCheck& check, const DecodeResult& result, DriveBytes& drive,
                bool middles, TrialBudget* trials, CheckedPicture* joined, bool* took_middle) {
  std::vector<std::uint8_t> stream = first;
  std::vector<std::uint64_t> starts = {0};  // where each fragment begins in `stream`
  std::vector<Fragment> fragments = {Fragment{offset, 0}};
  JpegDecodeCheck broken = check;
  std::uint64_t break_at = result.end;
  std::uint64_t origin = offset;
  while (fragments.size() < kMostFragments) {
    JoinFound join;
    const bool middle_too = middles && fragments.size() + 1 < kMostFragments;
    if (!FindContinuation(broken, stream, origin, break_at, drive, middle_too, trials, &join)) {
      return false;
    }
    *took_middle = *took_middle || !join.complete;
    const ByteSpan piece = drive.Bytes(join.second_offset, static_cast<std::size_t>(join.second_length));
    if (join.complete && piece.size != join.second_length) return false;
    fragments.back().length = join.first_length - starts.back();
    stream.resize(static_cast<std::size_t>(join.first_length));
    stream.insert(stream.end(), piece.data, piece.data + piece.size);
    starts.push_back(join.first_length);
    fragments.push_back(Fragment{join.second_offset, piece.size});
    if (join.complete) {
      joined->status = PictureStatus::kJoined;
      joined->decoded = 1;
      joined->fragments = fragments;
      joined->bytes = std::move(stream);
      return true;
    }
    origin = join.second_offset - join.first_length;
    broken = JpegDecodeCheck();
    broken.RecordInEveryScan();
    const DecodeResult again = broken.Run({StreamPiece{stream.data(), stream.size()}});
    if (again.verdict != DecodeVerdict::kDamaged) return false;
    break_at = again.end;
  }
  return false;
}

// A piece that decodes on far enough to be taken for a middle one may be
// bytes of another picture with these tables, from which decoding slipped
// into the picture's own rest: where no end follows it, the continuation
// that runs to the end is searched for once more, without middle pieces.
bool Join(std::uint64_t offset, const std::vector<std::uint8_t>& first,
          const JpegDecodeCheck& check, const DecodeResult& result, DriveBytes& drive,
          TrialBudget* trials, CheckedPicture* joined) {
  bool took_middle = false;
  if (JoinPieces(offset, first, check, result, drive, true, trials, joined, &took_middle)) {
    return true;
  }
  if (!took_middle) return false;
  // The trials wrote their DC values over those `check` shares: the search
  // goes on from a decoding of its own.
  JpegDecodeCheck again;
  again.RecordInEveryScan();
  const DecodeResult fresh = again.Run({StreamPiece{first.data(), first.size()}});
  return JoinPieces(offset, first, again, fresh, drive, false, trials, joined, &took_middle);
}

}  // namespace

CheckedPicture PictureChecks::Repair(const Waiting& candidate, DriveBytes& drive) {
  TrialBudget trials{join_trials_left_};
  CheckedPicture checked = RepairWith(candidate, drive, &trials);
  join_trials_left_ = trials.left;
  return checked;
}

CheckedPicture PictureChecks::RepairWith(const Waiting& candidate, DriveBytes& drive,
                                         TrialBudget* trials) {
  CheckedPicture checked;
  const ByteSpan window = drive.Bytes(candidate.offset, ImageReader::kWindowSize);
  // Past where the first look ended only the search for a continuation
  // reads, a few sectors at most: the rest is not copied.
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(
      window.size, std::max<std::uint64_t>(candidate.first_end, candidate.walk_length) + 65536));
  const std::vector<std::uint8_t> first(window.data, window.data + kept);
  JpegDecodeCheck check;
  check.RecordInEveryScan();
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
    if (Join(candidate.offset, first, check, result, drive, trials, &checked)) {
      return checked;
    }
    // Decoding may have gone on over a run of zeros or of one pattern after
    // the break: the picture is tried again as ending where the run begins.
    // A DC refinement scan (a bit a block) decodes any bytes, to its end: the
    // picture is tried as ending at the scan's first sector of foreign bytes.
    auto join_before = [&](std::uint64_t end) {
      if (end <= check.frame().frame_header) return false;
      const std::vector<std::uint8_t> before(first.begin(),
                                             first.begin() + static_cast<std::ptrdiff_t>(end));
      JpegDecodeCheck shorter;
      shorter.RecordInEveryScan();
      const DecodeResult cut = shorter.Run({StreamPiece{before.data(), before.size()}});
      return cut.verdict == DecodeVerdict::kDamaged && cut.mcus_total > 0 &&
             Join(candidate.offset, before, shorter, cut, drive, trials, &checked);
    };
    const std::uint64_t run = RepeatedRunBefore(first, result.end);
    if (join_before(run)) return checked;
    if (check.dc_refinement_scan()) {
      const std::uint64_t foreign = ForeignSectorIn(first, check.scan_header(), result.end);
      if (foreign != run && join_before(foreign)) return checked;
    }
    double share = 0;
    if (IntactPart(check, first, result.end, &checked.bytes, &share)) {
      checked.status = PictureStatus::kPartial;
      checked.decoded = share;
      // Of the drive's bytes, those kept: all but the end of image added.
      checked.fragments = {Fragment{candidate.offset, checked.bytes.size() - 2}};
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
