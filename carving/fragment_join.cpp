#include "carving/fragment_join.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint64_t kSector = 512;
// Where decoding failed, the break may lie a little before (foreign bytes
// decode for a while) or, for a code cut in two, in the sector after.
constexpr std::uint64_t kBreakBefore = 4 * kSector;
constexpr std::uint64_t kBreakAfter = kSector;
// Where the rows show where the picture stopped (SeamInRows), the break
// lies up to this far before the MCU they point at: they may show the seam
// some MCUs late, where the other picture's DC values go on from the
// picture's own for a while.
constexpr std::uint64_t kSeamBefore = 8 * kSector;
// A trial gets this much of a candidate continuation first, and more only
// while decoding runs to the end of what it got: foreign bytes fail inside
// the first probe nearly always.
constexpr std::size_t kProbes[] = {8192, 65536, 1u << 20, ImageReader::kWindowSize};
// DC values (eight times a block's mean level) may differ across the seam
// by twice what they do between the rows above, and this much besides.
constexpr double kSeamTolerance = 64;
// The mean of the signed DC differences across the seam may differ from that
// between the rows above by this much (3 grey levels), noise averaging out
// over a row of blocks.
constexpr double kSeamShift = 24;
// Block activities (the sizes of a block's coefficients in the band of an AC
// scan, summed) may differ across the seam by twice what they do between the
// rows above, and this much besides.
constexpr double kActivityTolerance = 2;
// Refinement scans: the blocks compared on each side of the seam, at least
// and at most; their means of coefficients made nonzero may differ by so many
// standard errors and this share besides (the encoder's pictures differed by
// 4 % at most; zeros decoded before a seam by 80 %).
constexpr std::uint32_t kRefinementWindow = 512;
constexpr double kRefinementLeast = 16;
constexpr double kRefinementErrors = 4;
constexpr double kRefinementShare = 0.1;
// A seam found in the DC values of rows has this many MCUs after it at least.
constexpr std::uint32_t kLeastSeamMcus = 16;
// A middle piece decodes at least this far before its own break; one that
// decodes kMiddleSure and begins within kMiddleNear of the break is taken
// as soon as it is found.
constexpr std::uint64_t kMiddleLeast = 4 * kSector;
constexpr std::uint64_t kMiddleSure = 64 * 1024;
constexpr std::uint64_t kMiddleNear = 64 * 1024;

struct SearchRange {
  std::uint64_t begin;
  std::uint64_t end;
};

struct Cut {
  std::uint64_t first_length;  // E: the first fragment's length
  McuMark mark;                // the last MCU that starts before it
};

struct Trial {
  bool complete = false;  // decodes to the end of image, the seam matching
  bool middle = false;    // decodes for rows past the matching seam, then breaks
  bool drive_end = false;
  bool out_of_budget = false;
  DecodeResult result;  // positions from the cut's mark
};

}  // namespace

namespace {

// The MCU a block of the first component belongs to, in the first scan.
std::uint32_t McuOfBlock(const JpegDecodeCheck& check, std::uint32_t row, std::uint32_t column) {
  const FrameLayout& frame = check.frame();
  const std::uint32_t h = frame.components == 1 ? 1 : frame.h[0];
  const std::uint32_t v = frame.components == 1 ? 1 : frame.v[0];
  return row / v * check.scan_mcus_across() + column / h;
}

// A sector of one byte, or of a pattern of a few bytes over and over (unused
// space, a file's padding): no picture's data, and it decodes on and on.
bool Repetitive(const ByteSpan& sector) {
  if (sector.size < kSector) return false;
  for (std::size_t period : {1u, 2u, 4u, 8u, 16u}) {
    if (std::memcmp(sector.data, sector.data + period, kSector - period) == 0) return true;
  }
  return false;
}

// Entropy-coded data has an FF only before a stuffed zero or a restart
// marker, until a marker that may follow a scan (the end of image, tables, a
// restart interval, the next scan's header, a comment or an application
// segment): most sectors of other data have an FF before something else, and
// need no trial.
bool EntropyCoded(const ByteSpan& sector) {
  for (std::size_t i = 0; i + 1 < sector.size; ++i) {
    if (sector.data[i] != 0xFF) continue;
    const std::uint8_t next = sector.data[i + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) continue;
    return next == 0xD9 || next == 0xC4 || next == 0xDA || next == 0xDB || next == 0xDD ||
           next == 0xFE || (next >= 0xE0 && next <= 0xEF);
  }
  return true;
}

void RestoreFirstFragment(const std::vector<std::int32_t>& saved, std::uint32_t seam_mcu,
                          JpegDecodeCheck* trial) {
  std::vector<std::int32_t>& values = trial->dc_values();
  const std::uint32_t columns = trial->dc_columns();
  for (std::uint32_t row = 0; row < trial->dc_rows(); ++row) {
    bool any = false;
    for (std::uint32_t column = 0; column < columns; ++column) {
      if (McuOfBlock(*trial, row, column) >= seam_mcu) continue;
      any = true;
      const std::size_t at = static_cast<std::size_t>(row) * columns + column;
      values[at] = saved[at];
    }
    if (!any) break;
  }
}

}  // namespace

std::uint64_t RepeatedRunBefore(const std::vector<std::uint8_t>& bytes, std::uint64_t break_at) {
  auto repeated = [&](std::uint64_t at) {
    return at + kSector <= bytes.size() && Repetitive(ByteSpan{bytes.data() + at, kSector});
  };
  // The last whole sector of the run lies at most this far before the break.
  std::uint64_t at = std::min<std::uint64_t>(break_at, bytes.size()) / kSector * kSector;
  const std::uint64_t lowest = at > kBreakBefore ? at - kBreakBefore : 0;
  while (at > lowest && !repeated(at)) at -= kSector;
  if (!repeated(at)) return 0;
  while (at >= kSector && repeated(at - kSector)) at -= kSector;
  return at;
}

std::uint64_t ForeignSectorIn(const std::vector<std::uint8_t>& bytes, std::uint64_t from,
                              std::uint64_t to) {
  for (std::uint64_t at = (from + kSector - 1) / kSector * kSector;
       at < to && at + kSector <= bytes.size(); at += kSector) {
    const ByteSpan sector{bytes.data() + at, kSector};
    if (Repetitive(sector) || !EntropyCoded(sector)) return at;
  }
  return 0;
}

namespace {

// How much each MCU of the scan last reached changes from the blocks above
// it, summed from the first MCU on (`sums[k]`: of the MCUs before k): in a
// frame's first scan the mean difference of its top blocks' DC values from
// theirs, in the first scan of an AC band the difference of its block's
// activity from that of the block above.
std::vector<double> ChangesFromAbove(const JpegDecodeCheck& check, std::uint32_t mcus) {
  const FrameLayout& frame = check.frame();
  const std::uint32_t h = frame.components == 1 ? 1 : frame.h[0];
  const std::uint32_t v = frame.components == 1 ? 1 : frame.v[0];
  const std::uint32_t across = check.scan_mcus_across();
  const bool activities = check.ac_first_scan();
  const std::vector<std::uint16_t>& activity = check.activity();
  std::vector<double> sums(std::size_t{mcus} + 1, 0);
  for (std::uint32_t k = 0; k < mcus; ++k) {
    double change = 0;
    if (k >= across && activities) {
      change = std::abs(int{activity[k]} - int{activity[k - across]});
    } else if (k >= across) {
      const std::uint32_t row = k / across * v;
      const std::uint32_t first_column = std::min(k % across * h, check.dc_columns());
      const std::uint32_t columns = std::min(h, check.dc_columns() - first_column);
      for (std::uint32_t x = first_column; x < first_column + columns; ++x) {
        change += std::abs(check.DcAt(row, x) - check.DcAt(row - 1, x));
      }
      if (columns > 0) change /= columns;
    }
    sums[k + 1] = sums[k] + change;
  }
  return sums;
}

// Bytes of another picture with the same tables decode on for long after
// a break, as another scene: the MCU where the picture stops continuing
// itself, judged on its first `decoded_mcus` MCUs in the scan last reached
// (in a frame's first scan on the first component's DC values, in the first
// scan of an AC band on the blocks' activities); 0 where it goes on as itself.
std::uint32_t SeamInRows(const JpegDecodeCheck& check, std::uint64_t decoded_mcus) {
  const std::uint32_t across = check.scan_mcus_across();
  const bool activities = check.ac_first_scan();
  std::uint64_t known = check.scan_mcus();
  if (activities) known = std::min<std::uint64_t>(known, check.activity().size());
  const auto mcus = static_cast<std::uint32_t>(std::min(decoded_mcus, known));
  if (across == 0 || mcus < 3 * across) return 0;
  const std::vector<double> sums = ChangesFromAbove(check, mcus);
  // The seam: where a row's worth of MCUs changes from the blocks above by
  // more than twice what the row's worth before it does, and the seam's
  // tolerance besides; of several such places, the one where it changes
  // most. A break less than a row before decoding failed is judged on the
  // MCUs decoded after it, kLeastSeamMcus at least.
  const double tolerance = activities ? kActivityTolerance : kSeamTolerance;
  std::uint32_t seam = 0;
  double strongest = 0;
  for (std::uint32_t k = 2 * across; k + std::min(across, kLeastSeamMcus) <= mcus; ++k) {
    const std::uint32_t count = std::min(across, mcus - k);
    const double after = (sums[k + count] - sums[k]) / count;
    const double before = (sums[k] - sums[k - across]) / across;
    const double excess = after - 2 * before - tolerance;
    if (excess > strongest) {
      strongest = excess;
      seam = k;
    }
  }
  return seam;
}

// The marks of the MCUs in the rows from the one holding byte `lowest` of
// `first` to the one holding `highest`: the check's `recent` ones (of the
// last MCUs before the break) where they reach back so far, else from
// decoding those rows again (the check keeps one mark a row).
std::vector<McuMark> MarksAround(const JpegDecodeCheck& check,
                                 const std::vector<std::uint8_t>& first,
                                 const std::vector<McuMark>& recent, std::uint64_t lowest,
                                 std::uint64_t highest) {
  if (!recent.empty() && recent.front().byte <= lowest) return recent;  // kept already
  const std::vector<McuMark>& rows = check.row_marks();
  if (rows.empty()) return {};
  std::size_t row = 0;
  while (row + 1 < rows.size() && rows[row + 1].byte <= lowest) ++row;
  std::size_t next = row + 1;
  while (next < rows.size() && rows[next].byte <= highest) ++next;
  const McuMark& from = rows[row];
  const std::uint64_t to = next < rows.size()
                               ? std::min<std::uint64_t>(rows[next].byte + kSector, first.size())
                               : first.size();
  JpegDecodeCheck again = check;
  again.Resume(from, {StreamPiece{first.data() + from.byte, to - from.byte}});
  std::vector<McuMark> marks = again.RecentMarks();
  for (McuMark& mark : marks) mark.byte += from.byte;
  return marks;
}

// Cuts on the sectors from `highest` down to past `lowest` that are not
// among `cuts` yet, each with the last of `marks` before it.
void AddCuts(const std::vector<McuMark>& marks, std::uint64_t lowest, std::uint64_t highest,
             std::vector<Cut>* cuts) {
  if (marks.empty()) return;
  for (std::uint64_t end = highest / kSector * kSector; end > lowest && end > marks.front().byte;
       end -= kSector) {
    const bool cut_already = std::any_of(cuts->begin(), cuts->end(),
                                         [&](const Cut& cut) { return cut.first_length == end; });
    const McuMark* before = nullptr;
    for (const McuMark& mark : marks) {
      if (mark.byte < end) before = &mark;
    }
    if (!cut_already && before != nullptr) cuts->push_back(Cut{end, *before});
  }
}

// Bytes of another picture with these tables decode on for long after a
// break, so the first fragment may end well before the cuts near it: at the
// first sector of a picture recovered already (those bytes are another's),
// or where the rows show the picture stop continuing itself (SeamInRows;
// the break up to kSeamBefore before the MCU they show, or in the sector
// after it; not where decoding stopped at a start of image). Cuts there come
// after those near the break.
void AddCutsBeforeBreak(const JpegDecodeCheck& check, const std::vector<std::uint8_t>& first,
                        const std::vector<McuMark>& recent, std::uint64_t origin,
                        std::uint64_t break_at, DriveBytes& drive, std::vector<Cut>* cuts) {
  const std::vector<McuMark>& rows = check.row_marks();
  if (rows.empty() || cuts->empty()) return;
  const std::uint64_t near = cuts->back().first_length;  // the lowest cut near the break
  for (std::uint64_t at = (rows.front().byte + kSector) / kSector * kSector; at < near;
       at += kSector) {
    if (!drive.Taken(origin + at)) continue;
    const std::uint64_t lowest = at > kBreakBefore ? at - kBreakBefore : 0;
    AddCuts(MarksAround(check, first, recent, lowest, at), lowest, at, cuts);
    break;
  }
  // Decoding that stopped at another picture's start of image stopped where
  // a file begins: the bytes before it are no other picture's middle, which
  // would have ended in its end of image.
  const auto break_byte = static_cast<std::size_t>(break_at);
  const bool at_start_of_image =
      break_at + 1 < first.size() && first[break_byte] == 0xFF && first[break_byte + 1] == 0xD8;
  if (at_start_of_image) return;
  const std::uint32_t seam = SeamInRows(check, recent.back().mcu);
  const std::uint32_t across = check.scan_mcus_across();
  if (seam == 0 || across == 0 || seam / across >= rows.size()) return;
  const std::uint64_t row_start = rows[seam / across].byte;
  const std::vector<McuMark> row = MarksAround(check, first, recent, row_start, row_start);
  const auto at_seam =
      std::find_if(row.begin(), row.end(), [&](const McuMark& mark) { return mark.mcu == seam; });
  if (at_seam == row.end() || at_seam->byte >= near) return;
  const std::uint64_t lowest = at_seam->byte > kSeamBefore ? at_seam->byte - kSeamBefore : 0;
  const std::uint64_t highest = std::min(at_seam->byte + kBreakAfter, near - 1);
  AddCuts(MarksAround(check, first, recent, lowest, highest), lowest, highest, cuts);
}

}  // namespace

bool SeamMatches(const JpegDecodeCheck& joined, std::uint32_t seam_mcu,
                 std::uint64_t decoded_mcus) {
  const FrameLayout& frame = joined.frame();
  const std::uint32_t h = frame.components == 1 ? 1 : frame.h[0];
  const std::uint32_t v = frame.components == 1 ? 1 : frame.v[0];
  const std::uint32_t across = joined.scan_mcus_across();
  const std::uint32_t seam_row = seam_mcu / across;
  const std::uint32_t seam_column = seam_mcu % across;
  double seam = 0, above = 0;
  double seam_shift = 0, above_shift = 0;  // the signed differences
  int pairs = 0, above_pairs = 0;
  for (std::uint32_t x = 0; x < joined.dc_columns(); ++x) {
    const std::uint32_t mcu_column = x / h;
    if (mcu_column == seam_column) continue;  // decoded from both fragments
    // The lowest block row of the first fragment in this column.
    const std::int64_t last_row = mcu_column < seam_column ? std::int64_t{seam_row} * v + v - 1
                                                           : std::int64_t{seam_row} * v - 1;
    if (last_row < 0 || last_row + 1 >= joined.dc_rows()) continue;
    const auto r = static_cast<std::uint32_t>(last_row);
    if (McuOfBlock(joined, r + 1, x) >= decoded_mcus) continue;  // not decoded yet
    const int across_seam = joined.DcAt(r + 1, x) - joined.DcAt(r, x);
    seam += std::abs(across_seam);
    seam_shift += across_seam;
    ++pairs;
    if (r >= 1) {
      const int between_rows = joined.DcAt(r, x) - joined.DcAt(r - 1, x);
      above += std::abs(between_rows);
      above_shift += between_rows;
      ++above_pairs;
    }
  }
  if (pairs == 0) return false;
  const double seam_mean = seam / pairs;
  const double above_mean = above_pairs > 0 ? above / above_pairs : 0;
  if (seam_mean > 2 * above_mean + kSeamTolerance) return false;
  // Bytes that stand in for the picture's own leave the DC predictor off by
  // a constant for the blocks after them: the whole row below the seam
  // brighter or darker, which the mean of the signed differences shows.
  const double shift = seam_shift / pairs - (above_pairs > 0 ? above_shift / above_pairs : 0);
  return std::abs(shift) <= kSeamShift;
}

bool ActivitySeamMatches(const JpegDecodeCheck& joined, std::uint32_t seam_block,
                         std::uint64_t decoded_blocks) {
  const std::vector<std::uint16_t>& activity = joined.activity();
  const std::uint32_t across = joined.scan_mcus_across();
  if (across == 0) return false;
  const std::uint32_t seam_row = seam_block / across;
  const std::uint32_t seam_column = seam_block % across;
  double seam = 0, above = 0;
  int pairs = 0;
  for (std::uint32_t x = 0; x < across; ++x) {
    if (x == seam_column) continue;
    // The first block below the seam in this column, with two rows of the
    // first fragment above it.
    const std::uint32_t row = x < seam_column ? seam_row + 1 : seam_row;
    const std::size_t below = std::size_t{row} * across + x;  // within the picture's blocks
    if (row < 2 || below >= decoded_blocks || below >= activity.size()) continue;
    const int b = activity[below], a = activity[below - across], c = activity[below - 2 * across];
    seam += std::abs(b - a);
    above += std::abs(a - c);
    ++pairs;
  }
  if (pairs == 0) return false;
  return seam / pairs <= 2 * above / pairs + kActivityTolerance;
}

// The blocks of a refinement scan on both sides of the seam: as many
// coefficients made nonzero on the average. Bytes that decode on cleanly
// across the seam where they should not (zeros, a repeated pattern, another
// picture's) tend to make many more or fewer; the end of the scan, which
// must come exactly where its MCUs end, tells most of the rest.
bool RefinementSeamMatches(const JpegDecodeCheck& joined, std::uint32_t seam,
                           std::uint64_t decoded) {
  const std::vector<std::uint16_t>& activity = joined.activity();
  const std::uint64_t end = std::min<std::uint64_t>(
      {decoded, activity.size(), std::uint64_t{seam} + kRefinementWindow});
  const std::uint32_t from = seam > kRefinementWindow ? seam - kRefinementWindow : 0;
  struct Mean {
    double sum = 0, squares = 0, count = 0;
    double mean() const { return sum / count; }
    double error() const { return std::sqrt(std::max(0.0, squares / count - mean() * mean()) / count); }
  };
  auto made_nonzero = [&](std::uint64_t begin, std::uint64_t stop) {
    Mean m;
    for (std::uint64_t i = begin; i < stop; ++i) {
      const double made = JpegDecodeCheck::MadeNonzero(activity[static_cast<std::size_t>(i)]);
      m.sum += made;
      m.squares += made * made;
      ++m.count;
    }
    return m;
  };
  if (end <= seam) return true;  // nothing decoded past the seam yet
  const Mean above = made_nonzero(from, seam);
  const Mean below = made_nonzero(seam, end);
  // Too few blocks on a side to tell: the scan's end and the scans after it
  // decide.
  if (above.count < kRefinementLeast || below.count < kRefinementLeast) return true;
  const double tolerance =
      kRefinementErrors * std::hypot(above.error(), below.error()) +
      kRefinementShare * std::max(above.mean(), below.mean());
  return std::abs(above.mean() - below.mean()) <= tolerance;
}

bool FindContinuation(const JpegDecodeCheck& check, const std::vector<std::uint8_t>& first,
                      std::uint64_t origin, std::uint64_t break_at, DriveBytes& drive,
                      bool middle_too, TrialBudget* trials, JoinFound* found) {
  // The seam is judged by DC values in the frame's first scan, which has them
  // for every block as it is decoded (a sequential scan, or the DC scan of a
  // progressive frame); in a progressive frame's first scan of an AC band by
  // the blocks' activities; in a refinement scan of an AC band by the
  // coefficients it makes nonzero. A refinement scan decodes from almost any
  // bits, so there a continuation must also end the scan exactly where its
  // MCUs end, padded with one bits as the picture's own scans were, and go
  // on through every later scan to the end of image. A DC refinement scan
  // (a bit a block) has nothing to judge but that.
  const bool dc_seam = check.scans_complete() == 0 && check.scan_interleaved();
  const bool activity_seam = check.ac_first_scan() && !check.activity().empty();
  const bool refinement_seam = check.ac_refinement_scan() && !check.activity().empty();
  const bool dc_refinement = check.dc_refinement_scan();
  if (!dc_seam && !activity_seam && !refinement_seam && !dc_refinement) return false;
  // Only a continuation to the end of image is taken in a refinement scan.
  const bool refining = refinement_seam || dc_refinement;
  if (refining && !check.scans_padded_with_ones()) return false;
  middle_too = middle_too && !refining;
  const std::vector<McuMark> marks = check.RecentMarks();
  if (marks.empty()) return false;

  // A DC refinement scan decodes any bytes at a bit a block, so a first
  // fragment cut a sector short (or long) and a continuation begun a sector
  // early (or late) decode as the picture does: the seam cannot be told
  // from the data. Its only cut is where the bytes given end, at the scan's
  // first sector of foreign bytes (see ForeignSectorIn), and the drive's
  // sector there must be foreign too.
  if (dc_refinement) {
    const std::uint64_t end = first.size();
    if (end % kSector != 0 || break_at != end ||
        ForeignSectorIn(first, check.scan_header(), end) != 0) {
      return false;
    }
    const ByteSpan next = drive.Bytes(origin + end, kSector);
    if (next.size < kSector || !(Repetitive(next) || !EntropyCoded(next))) return false;
  }
  // The first fragment ends on a sector boundary near the break.
  std::vector<Cut> cuts;
  const std::uint64_t highest = std::min<std::uint64_t>(break_at + kBreakAfter, first.size());
  const std::uint64_t lowest = break_at > kBreakBefore ? break_at - kBreakBefore : 0;
  AddCuts(marks, lowest, highest, &cuts);
  if (dc_refinement && cuts.size() > 1) cuts.resize(1);  // where the bytes given end
  if (cuts.empty()) return false;
  const std::uint64_t lowest_near = cuts.back().first_length;
  // The cuts further back are judged by the seams of a frame's first scans;
  // a refinement scan keeps to the cuts near its break.
  if (!refining) AddCutsBeforeBreak(check, first, marks, origin, break_at, drive, &cuts);

  JpegDecodeCheck base = check;
  base.StopRecordingMarks();
  if (refining) base.RequireOnesPadding();
  const std::vector<std::int32_t> saved_dc =
      dc_seam ? check.dc_values() : std::vector<std::int32_t>();
  const std::vector<std::uint16_t> saved_activity =
      activity_seam || refinement_seam ? check.activity() : std::vector<std::uint16_t>();
  const std::uint64_t mcus_before_scan = check.complete_scans_mcus();
  std::uint32_t earliest_mcu = marks.front().mcu;  // of the cuts' marks
  for (const Cut& cut : cuts) earliest_mcu = std::min(earliest_mcu, cut.mark.mcu);
  // Trials from earlier marks wrote their own values over blocks of the
  // first fragment (the values are shared by copies); the seam is judged on
  // the first fragment's own, in the scan the picture broke in.
  auto seam_holds = [&](std::uint32_t seam, const DecodeResult& result) {
    const std::uint64_t in_scan = result.mcus_decoded - mcus_before_scan;
    if (dc_refinement) return true;
    if (dc_seam) {
      RestoreFirstFragment(saved_dc, seam, &base);
      return SeamMatches(base, seam, in_scan);
    }
    std::vector<std::uint16_t>& activity = base.activity();
    const auto from = static_cast<std::ptrdiff_t>(earliest_mcu);
    std::copy(saved_activity.begin() + from,
              saved_activity.begin() + static_cast<std::ptrdiff_t>(seam), activity.begin() + from);
    if (refinement_seam) return RefinementSeamMatches(base, seam, in_scan);
    return ActivitySeamMatches(base, seam, in_scan);
  };
  std::uint64_t budget = kJoinDecodeBudget;
  bool have_middle = false;
  bool sure_middle = false;
  // One trial: the picture cut at `cut`, gone on over the sectors from `at`.
  auto try_join = [&](const Cut& cut, std::uint64_t at, bool middle_wanted) {
    Trial tried;
    const std::uint64_t tail = cut.first_length - cut.mark.byte;
    const std::size_t most = ImageReader::kWindowSize - static_cast<std::size_t>(cut.first_length);
    JpegDecodeCheck trial = base;
    DecodeResult& result = tried.result;
    std::size_t got = 0;
    for (std::size_t want : kProbes) {
      const ByteSpan probe = drive.Bytes(at, std::min(want, most));
      if (budget == 0) {  // enough was tried
        tried.out_of_budget = true;
        return tried;
      }
      if (probe.size == 0) {  // the drive's end
        tried.drive_end = true;
        return tried;
      }
      got = probe.size;
      trial = base;
      result = trial.Resume(cut.mark, {StreamPiece{first.data() + cut.mark.byte, tail},
                                       StreamPiece{probe.data, probe.size}});
      budget -= std::min<std::uint64_t>(budget, result.end > tail ? result.end - tail : 0);
      const bool ran_out =
          result.verdict == DecodeVerdict::kDamaged && result.end >= tail + probe.size;
      if (!ran_out || probe.size < std::min(want, most)) break;
      // Bytes that decode on and on (a repeated pattern, another picture
      // with these tables) are told apart by the seam as soon as rows
      // below it are decoded, before more is read.
      if (!seam_holds(cut.mark.mcu, result)) return tried;
    }
    if (activity_seam && result.verdict != DecodeVerdict::kComplete &&
        result.mcus_decoded - mcus_before_scan >= check.scan_mcus()) {
      // Past the scan it went on in, a trial shares its coefficient history
      // with others: the joined picture is decoded afresh to tell.
      const ByteSpan rest = drive.Bytes(at, most);
      JpegDecodeCheck afresh;
      const DecodeResult whole = afresh.Run(
          {StreamPiece{first.data(), cut.first_length}, StreamPiece{rest.data, rest.size}});
      budget -= std::min<std::uint64_t>(budget, whole.end);
      got = rest.size;
      const std::uint64_t mcus = result.mcus_decoded;
      result = whole;
      result.end = whole.end - cut.mark.byte;  // as a trial counts: from the mark
      result.mcus_decoded = mcus;              // the seam was judged on the trial's
    }
    const bool complete = result.verdict == DecodeVerdict::kComplete;
    // A middle piece: decoding went on cleanly for rows past the seam
    // before it broke again, so the picture may go on in a third piece.
    const bool middle =
        middle_wanted && !complete && result.end < tail + got &&
        result.end >= tail + kMiddleLeast &&
        result.mcus_decoded - mcus_before_scan >= cut.mark.mcu + 2ull * check.scan_mcus_across();
    if ((complete || middle) && seam_holds(cut.mark.mcu, result)) {
      tried.complete = complete;
      tried.middle = middle;
    }
    return tried;
  };
  // After the break first, then before the picture. The cuts further back
  // than those near the break are tried on the same sectors: those between
  // them and the break are the other picture's bytes that decoded on.
  const std::uint64_t after = origin + lowest_near;
  const SearchRange ranges[] = {
      {after, origin + break_at + kJoinSearchBytes},
      {origin > kJoinSearchBefore ? (origin - kJoinSearchBefore) / kSector * kSector : 0, origin}};
  for (const SearchRange& range : ranges) {
    bool drive_end = false;
    for (std::uint64_t at = range.begin; at < range.end && !drive_end; at += kSector) {
      if (drive.Taken(at)) continue;
      const ByteSpan sector = drive.Bytes(at, kSector);
      if (Repetitive(sector) || !EntropyCoded(sector)) continue;
      if (trials->left < cuts.size()) {
        trials->ran_out = true;
        return have_middle;
      }
      trials->left -= cuts.size();
      for (const Cut& cut : cuts) {
        if (cut.first_length >= ImageReader::kWindowSize) continue;
        if (at >= origin && at < origin + cut.first_length) continue;  // the picture's own bytes
        const Trial tried = try_join(cut, at, middle_too && !have_middle);
        if (tried.out_of_budget) return have_middle;
        if (tried.drive_end) {
          drive_end = true;
          break;
        }
        if (!tried.complete && !tried.middle) continue;
        const std::uint64_t tail = cut.first_length - cut.mark.byte;
        const DecodeResult& result = tried.result;
        JoinFound join;
        join.first_length = cut.first_length;
        join.second_offset = at;
        join.complete = tried.complete;
        if (tried.complete) {
          join.second_length = result.end - tail;
          *found = join;
          return true;
        }
        // Enough of it for the next search to cut it anywhere near its break.
        join.second_length = result.end - tail + kBreakAfter + kSector;
        *found = join;
        have_middle = true;
        sure_middle = result.end - tail >= kMiddleSure && at >= after && at - after < kMiddleNear;
      }
      // A middle piece close after the break that decodes far is taken once
      // every cut was tried on its sector, without searching on for one that
      // goes to the end: file systems that split files often (ext2's indirect
      // block after every 256 blocks of 1 KiB) leave many pieces, each a
      // search of its own.
      if (sure_middle) return true;
    }
  }
  return have_middle;
}
