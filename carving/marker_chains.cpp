#include "carving/marker_chains.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "carving/jpeg_extent.h"
#include "carving/walks_ahead.h"

namespace {

constexpr std::uint64_t kGranules = (std::uint64_t{1} << 23) / MarkerChains::kGranule;

std::size_t MarkOf(std::uint64_t position) {
  return static_cast<std::size_t>((position / MarkerChains::kGranule) & (kGranules - 1));
}

// The length field of the segment whose marker begins at `marker`.
std::uint64_t SegmentLength(const std::uint8_t* marker) {
  return (static_cast<std::uint32_t>(marker[2]) << 8) | marker[3];
}

// Where a run of two-byte markers FF XX with (XX & kMask) == kCode, from
// index `at` of `data` on, reaches `stop`: sixteen bytes at a time while they
// match, for a run known to be long (SOI or restart markers, stuffed FF 00
// pairs).
template <std::uint8_t kMask, std::uint8_t kCode>
std::uint64_t LongPairRunEnd(const std::uint8_t* data, std::uint64_t at, std::uint64_t stop) {
  auto is_pair = [&](std::uint64_t i) {
    return i + 1 < stop && data[i] == 0xFF && (data[i + 1] & kMask) == kCode;
  };
  constexpr std::uint8_t kMaskBytes[8] = {0xFF, kMask, 0xFF, kMask, 0xFF, kMask, 0xFF, kMask};
  constexpr std::uint8_t kCodeBytes[8] = {0xFF, kCode, 0xFF, kCode, 0xFF, kCode, 0xFF, kCode};
  std::uint64_t masks = 0;
  std::uint64_t codes = 0;
  std::memcpy(&masks, kMaskBytes, 8);
  std::memcpy(&codes, kCodeBytes, 8);
  while (at + 16 <= stop) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, data + at, 8);
    std::memcpy(&second, data + at + 8, 8);
    if ((((first & masks) ^ codes) | ((second & masks) ^ codes)) != 0) break;
    at += 16;
  }
  while (is_pair(at)) at += 2;
  return at;
}

// The same for any run: most are a pair or two, taken one by one.
template <std::uint8_t kMask, std::uint8_t kCode>
std::uint64_t PairRunEnd(const std::uint8_t* data, std::uint64_t at, std::uint64_t stop) {
  for (int pair = 0; pair < 4; ++pair) {
    if (!(at + 1 < stop && data[at] == 0xFF && (data[at + 1] & kMask) == kCode)) return at;
    at += 2;
  }
  return LongPairRunEnd<kMask, kCode>(data, at, stop);
}

// From the segment marker at index `at` of `data`: past it and every
// segment after it whose first four bytes (code and length) are the same,
// before `stop`. Where the next one begins is known before its bytes are
// read, so the loop does not wait on each load, and one compare checks each.
std::uint64_t RepeatedSegmentsEnd(const std::uint8_t* data, std::uint64_t at, std::uint64_t stop) {
  std::uint32_t head = 0;
  std::memcpy(&head, data + at, 4);
  const std::uint64_t step = 2 + SegmentLength(data + at);
  at += step;
  if (step == 4) {  // the shortest: four at a time, as for pairs
    const std::uint64_t twice = std::uint64_t{head} << 32 | head;  // either byte order
    while (at + 16 <= stop) {
      std::uint64_t first = 0;
      std::uint64_t second = 0;
      std::memcpy(&first, data + at, 8);
      std::memcpy(&second, data + at + 8, 8);
      if (((first ^ twice) | (second ^ twice)) != 0) break;
      at += 16;
    }
  }
  for (;;) {
    std::uint32_t next = 0;
    if (at + 3 >= stop || (std::memcpy(&next, data + at, 4), next != head)) break;
    at += step;
  }
  return at;
}


// Eight bytes from `at` as one number, the first in the lowest bits.
std::uint64_t Load64(const std::uint8_t* at) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the step loop reads little-endian");
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, at, 8);
  return bytes;
}

// The high bit of each byte of `bytes` that is FF, and maybe of bytes above
// the lowest such: only the lowest is exact.
std::uint64_t FfBytes(std::uint64_t bytes) {
  const std::uint64_t inverse = ~bytes;
  return (inverse - 0x0101010101010101u) & ~inverse & 0x8080808080808080u;
}

// What the step loop needs of a marker, by its second byte: the walk goes
// on past it; a segment length follows it; entropy-coded data follows it (or
// its segment).
constexpr std::uint8_t kGoesOn = 1;
constexpr std::uint8_t kHasLength = 2;
constexpr std::uint8_t kIntoEntropy = 4;
struct StepTable {
  std::uint8_t of[256];
};
// From the walk's table, which is constant-initialized (so ready before this).
const StepTable kStepOf = [] {
  StepTable made{};
  for (unsigned code = 0; code < 256; ++code) {
    const MarkerAction action = kMarkerActionOf[code];
    std::uint8_t flags = 0;
    if (action <= MarkerAction::kStartOfScan) flags |= kGoesOn;
    if (action == MarkerAction::kSkipSegment || action == MarkerAction::kStartOfScan) {
      flags |= kHasLength;
    }
    if (action == MarkerAction::kRestart || action == MarkerAction::kStartOfScan) {
      flags |= kIntoEntropy;
    }
    made.of[code] = flags;
  }
  return made;
}();

// Past the run of markers alike that begins with the marker at index `at`
// of `data`, whose second byte is `code`, standing only on indexes before
// `stop`. Kept out of the step loop, whose registers it would take.
__attribute__((noinline)) std::uint64_t RunEnd(const std::uint8_t* data, std::uint64_t at,
                                               std::uint64_t stop, unsigned code) {
  if ((kStepOf.of[code] & kHasLength) != 0) {
    return RepeatedSegmentsEnd(data, at, stop + 3);
  }
  if (code == 0xD8) return LongPairRunEnd<0xFF, 0xD8>(data, at, stop + 1);
  return LongPairRunEnd<0xF8, 0xD0>(data, at, stop + 1);
}

// The step loop of MarkerChains::StepWithin: from the marker at index `at`
// of `data`, over every marker the walk skips or steps over, and over
// entropy-coded data between markers a few bytes apart, standing only on
// indexes before `stop`; reads up to 16 bytes from each. `*entropy`: the
// walk is in entropy-coded data, in and out. Returns where it stopped: at
// `stop` or beyond, on a marker that ends the walk, or in entropy-coded data
// with no FF in the next 16 bytes (a longer search).
std::uint64_t StepLoop(const std::uint8_t* data, std::uint64_t at, std::uint64_t stop,
                       std::uint64_t* in_entropy, MarkerChains::Alike* alike) {
  std::uint64_t entropy = *in_entropy;
  // Markers of mixed kinds cost the same few operations each, with no
  // branch on the kind: the next position is known soonest that way.
  // Markers alike in a row start a run, which its own loop takes.
  std::uint32_t last_head = alike->head;
  unsigned count = alike->count;
  while (at < stop) {
    const std::uint64_t bytes = Load64(data + at);
    const auto code = static_cast<unsigned>(bytes >> 8 & 0xFF);
    if ((bytes & 0xFF) != 0xFF) {
      if (entropy == 0) break;  // Walk rejects it
      // Entropy-coded data: on to the first FF of the next 16 bytes.
      std::uint64_t ff = FfBytes(bytes);
      std::uint64_t skip = 0;
      if (ff == 0) {
        ff = FfBytes(Load64(data + at + 8));
        if (ff == 0) break;  // a longer search
        skip = 8;
      }
      at += skip + static_cast<std::uint64_t>(__builtin_ctzll(ff) / 8);
      continue;
    }
    if (code == 0x00) {  // a stuffed pair: entropy-coded data goes on
      if (entropy == 0) break;
      at = PairRunEnd<0xFF, 0x00>(data, at, stop + 1);
      continue;
    }
    const unsigned flags = kStepOf.of[code];
    if ((flags & kGoesOn) == 0) break;  // an end or a reject: Walk says which
    // Alike: the first four bytes but the lowest three bits of the second and
    // the fourth (so restart markers of any number are alike). Only a guess:
    // the run's loop checks every byte it steps over.
    const auto head = static_cast<std::uint32_t>(bytes) & 0xF8FFF8FFu;
    count = (count + 1) & (0u - static_cast<unsigned>(head == last_head));
    last_head = head;
    entropy = flags / kIntoEntropy;  // the highest flag
    // A run: two-byte markers from the second alike in a row on, segments
    // (which content mixes more) from the third.
    const unsigned has_length = flags / kHasLength & 1;
    if (count > has_length) {
      count = 1;  // the next stretch most likely goes on with it
      at = RunEnd(data, at, stop, code);
      continue;
    }
    std::uint16_t big_endian = 0;
    std::memcpy(&big_endian, data + at + 2, 2);
    const std::uint64_t length = __builtin_bswap16(big_endian);
    // A mask rather than a choice, which the compiler would make a branch.
    at += 2 + (length & (0 - std::uint64_t{has_length}));
  }
  *in_entropy = entropy;
  *alike = MarkerChains::Alike{last_head, count};
  return at;
}

}  // namespace

void MarkerChains::FreeDeleter::operator()(void* memory) const { std::free(memory); }

namespace {

std::uint64_t RingFor(std::uint64_t reach) {
  std::uint64_t ring = 4096;
  while (ring < reach && ring < MarkerChains::kRing) ring *= 2;
  return ring;
}

}  // namespace

MarkerChains::MarkerChains(std::uint64_t reach)
    : ring_(RingFor(reach)),
      chain_count_(static_cast<std::uint32_t>(
          std::max<std::uint64_t>(kFewestChains, kChains / (kRing / ring_)))) {
  Forget();
}

MarkerChains::~MarkerChains() = default;

// calloc: the ring's pages cost memory only once a walk records there, and
// the chains' only once walks take their numbers.
void MarkerChains::Forget() {
  const auto ring = static_cast<std::size_t>(ring_);  // at most kRing
  stretches_.reset(
      static_cast<StretchRecord*>(std::calloc(ring / kRecordEvery, sizeof(StretchRecord))));
  slots_.reset(static_cast<std::uint32_t*>(std::calloc(ring, sizeof(std::uint32_t))));
  visited_.reset(static_cast<std::uint64_t*>(std::calloc(ring / 64, sizeof(std::uint64_t))));
  marks_.reset(static_cast<std::uint64_t*>(std::calloc(kGranules, sizeof(std::uint64_t))));
  chains_.reset(static_cast<Chain*>(std::calloc(chain_count_, sizeof(Chain))));
  next_id_ = 1;
  last_offset_ = 0;
  cleared_to_ = 0;
  reached_ = 0;
}

// Positions below `bound` may be written from now on: their bits, last set
// a lap of the ring before, for positions no walk can reach any more, go.
void MarkerChains::ClearNew(std::uint64_t bound) {
  const std::uint64_t from = std::max(cleared_to_, bound > ring_ ? bound - ring_ : 0);
  std::uint64_t position = from;
  while (position < bound && position % 64 != 0) {
    visited_[SlotOf(position) / 64] &= ~(std::uint64_t{1} << (position % 64));
    ++position;
  }
  // Whole words at a time, up to the ring's end and again from its start.
  const std::uint64_t ring_words = ring_ / 64;
  for (std::uint64_t word = position / 64; position + 64 <= bound; position = word * 64) {
    const std::uint64_t slot = word & (ring_words - 1);
    const std::uint64_t words = std::min(bound / 64 - word, ring_words - slot);
    std::memset(&visited_[static_cast<std::size_t>(slot)], 0, static_cast<std::size_t>(words) * 8);
    word += words;
  }
  for (; position < bound; ++position) {
    visited_[SlotOf(position) / 64] &= ~(std::uint64_t{1} << (position % 64));
  }
  // A stretch's record goes as its first position comes in, so that what
  // the stretch held a lap before is gone before any walk records there.
  for (std::uint64_t start = (from + kRecordEvery - 1) / kRecordEvery * kRecordEvery;
       start < bound; start += kRecordEvery) {
    stretches_[StretchOf(start)] = StretchRecord{};
  }
  cleared_to_ = bound;
}

// The chain whose walk stood on the marker at `position`, or 0.
std::uint32_t MarkerChains::ChainAt(std::uint64_t position) {
  const StretchRecord& record = stretches_[StretchOf(position)];
  if (record.id != 0 && record.offset == position % kRecordEvery) {
    return Alive(record.id) ? record.id : 0;
  }
  if (!record.spilled) return 0;
  const std::size_t slot = SlotOf(position);
  if ((visited_[slot / 64] >> (slot % 64) & 1) == 0) return 0;
  const std::uint32_t id = slots_[slot];
  return Alive(id) ? id : 0;
}

// The chain `id` stood on the marker at `position`: in the stretch's record
// if that is free or of the same marker, else in the ring.
void MarkerChains::Record(std::uint64_t position, std::uint32_t id) {
  StretchRecord& record = stretches_[StretchOf(position)];
  const auto offset = static_cast<std::uint8_t>(position % kRecordEvery);
  if (record.id == 0 || record.offset == offset) {
    record.id = id;
    record.offset = offset;
    return;
  }
  record.spilled = true;
  const std::size_t slot = SlotOf(position);
  slots_[slot] = id;
  visited_[slot / 64] |= std::uint64_t{1} << (slot % 64);
}

// Walks from `state` as JpegExtent would within the view, until the walk
// ends, runs out of bytes, or meets a marker of another chain. Of the markers
// it stands on it records (and looks up) the first in each kRecordEvery
// bytes: two walks that have met stand on the same first marker from the
// next such stretch on, so a meeting is found within it, and a long chain of
// small steps costs little more than the steps. The first marker is looked
// up unless the walk goes on from where a chain ran out (on that chain's own
// marker), and recorded unless a chain met nearby (MeetNearby) takes the
// walk on at once.
std::uint32_t MarkerChains::Walk(const View& view, WalkState state, bool check_first) {
  const std::uint32_t id = next_id_++;
  Chain& chain = ChainOf(id);
  chain = Chain{};
  chain.id = id;
  std::uint64_t stretch = UINT64_MAX;  // of the last marker recorded
  Alike alike;
  for (bool first = true;; first = false) {
    if (state.in_entropy) {
      // A marker right away (restart markers back to back) needs no search.
      const std::uint64_t at = state.position;
      if (at + 1 < view.bound && view.At(at) == 0xFF && view.At(at + 1) != 0x00) {
        state.in_entropy = false;
      } else if (!SkipEntropy(view, &state)) {
        break;
      }
      continue;
    }
    const std::uint64_t at = state.position;
    // The marker's second byte lies outside (and the ring's bits are
    // cleared only up to the window's end).
    if (at + 1 >= view.bound) break;
    if (at / kRecordEvery != stretch) {
      stretch = at / kRecordEvery;
      ++stretches_walked_;
      WalkState met = state;
      std::uint32_t other = !first || check_first ? ChainAt(at) : 0;
      // A walk that starts beside the marker a chain stood on in this
      // stretch often lands on that chain's path within a few markers. Its
      // own first marker then stays out of the ring (a slot far from the last
      // one written, which costs a read of memory): a walk from there again
      // meets the chain as soon.
      if (other == 0 && first && check_first) {
        other = MeetNearby(view, at, stretches_[StretchOf(at)], &met);
      }
      if (other != 0) {
        chain.end = ChainEnd::kJoined;
        chain.joined = other;
        chain.next = met;
        return id;
      }
      Record(at, id);
      // A walk ahead that stood on this marker knows where this walk goes.
      Ending known;
      if (ahead_ != nullptr && ahead_->Find(at, &known)) {
        ++endings_taken_;
        switch (known.kind) {
          case Ending::Kind::kEndOfImage:
            chain.end = ChainEnd::kEndOfImage;
            chain.end_of_image = known.position;
            return id;
          case Ending::Kind::kReject:
            chain.end = ChainEnd::kReject;
            return id;
          case Ending::Kind::kOpen:
            state = WalkState{known.position, known.in_entropy};
            stretch = UINT64_MAX;  // the marker there is looked up
            continue;
        }
      }
    }
    // The markers up to the stretch's end in one tight loop; what it leaves
    // (an end, a reject, a marker near the view's end) one step at a time
    // here.
    const WalkState stepped = StepWithin(view, state, std::min(view.bound, (stretch + 1) * kRecordEvery), &alike);
    if (stepped.position != at || stepped.in_entropy) {
      state = stepped;
      continue;
    }
    const MarkerAction action = MarkerActionFor(view.At(at), view.At(at + 1));
    switch (action) {
      case MarkerAction::kSkipSegment:
      case MarkerAction::kStartOfScan:
        if (at + 3 >= view.bound) break;  // the segment length lies outside
        state = WalkState{at + 2 + SegmentLength(view.data + (at - view.base)),
                          action == MarkerAction::kStartOfScan};
        continue;
      case MarkerAction::kStepOver:
        state = WalkState{at + 2, false};
        continue;
      case MarkerAction::kRestart:
        state = WalkState{at + 2, true};
        continue;
      case MarkerAction::kEndOfImage:
        chain.end = ChainEnd::kEndOfImage;
        chain.end_of_image = at;
        return id;
      case MarkerAction::kReject:
        chain.end = ChainEnd::kReject;
        return id;
    }
    break;  // a segment length outside the view
  }
  chain.end = ChainEnd::kOpen;
  chain.next = state;
  chain.bound = view.bound;
  return id;
}

// Where the walk on the marker at `*position` stands next, for a segment or a
// start of image whose bytes lie in the view; false for any other marker.
bool MarkerChains::StepOverSegment(const View& view, std::uint64_t* position) {
  const std::uint64_t at = *position;
  if (at + 3 >= view.bound) return false;
  switch (MarkerActionFor(view.At(at), view.At(at + 1))) {
    case MarkerAction::kSkipSegment:
      *position = at + 2 + SegmentLength(view.data + (at - view.base));
      return true;
    case MarkerAction::kStepOver:
      *position = at + 2;
      return true;
    default:
      return false;
  }
}

// The chain of `record`, where the walk from the marker at `at` and that
// chain's walk from the marker it stood on in the same stretch meet within
// kMeetingSteps segments or starts of image (each the one behind stepping
// on), with `*met` where: from there on the two are one walk. 0 where they do
// not meet so soon, or the record is of no live chain.
std::uint32_t MarkerChains::MeetNearby(const View& view, std::uint64_t at,
                                       const StretchRecord& record, WalkState* met) {
  if (!Alive(record.id)) return 0;
  std::uint64_t mine = at;
  std::uint64_t theirs = at - at % kRecordEvery + record.offset;
  if (theirs < view.base) return 0;
  for (int step = 0; step < kMeetingSteps; ++step) {
    if (!StepOverSegment(view, mine < theirs ? &mine : &theirs)) return 0;
    if (mine == theirs) {
      *met = WalkState{mine, false};
      return record.id;
    }
  }
  return 0;
}

// Steps the walk from `state`, on a marker, as Walk would one by one, over
// every marker it skips or steps over that lies before `end` (at most the
// view's bound), and over entropy-coded data between markers a few bytes
// apart. Stops on a marker that ends the walk, lies at `end` or beyond or
// within three bytes of the view's end, or in entropy-coded data where a
// longer search is needed (SkipEntropy's, which remembers).
MarkerChains::WalkState MarkerChains::StepWithin(const View& view, WalkState state,
                                                 std::uint64_t end, Alike* alike) {
  const std::uint64_t size = view.bound - view.base;
  const std::uint64_t stop = end - view.base;
  std::uint64_t at = state.position - view.base;
  std::uint64_t entropy = state.in_entropy ? 1 : 0;
  // In place while 16 bytes can be read; the view's last bytes from a copy
  // with zeros after them, which the loop neither stands on nor finds an FF
  // in.
  const std::uint64_t in_place = size > 15 ? std::min(stop, size - 15) : 0;
  if (at < in_place) at = StepLoop(view.data, at, in_place, &entropy, alike);
  if (at >= in_place && at < stop && at + 3 < size) {
    std::uint8_t tail[32] = {};
    std::memcpy(tail, view.data + at, static_cast<std::size_t>(size - at));
    at += StepLoop(tail, 0, std::min(stop, size - 3) - at, &entropy, alike);
  }
  return WalkState{view.base + at, entropy != 0};
}

// Entropy-coded data from state->position on: true with the next marker (an
// FF whose next byte is not 00) as the new state, or false with the state
// moved as far as the view shows no marker. The next marker from a position
// is the same for every position up to it, so each granule start passed
// remembers it, and a later search that reaches a granule start takes it.
bool MarkerChains::SkipEntropy(const View& view, WalkState* state) {
  const std::uint64_t from = state->position;
  std::uint64_t position = from;
  while (position < view.bound) {
    // Back-to-back markers and stuffed pairs without memchr, which for two
    // bytes costs more than it saves.
    position = view.base + PairRunEnd<0xFF, 0x00>(view.data, position - view.base,
                                                  view.bound - view.base);
    while (position + 1 < view.bound && view.At(position) == 0xFF) {
      if (view.At(position + 1) != 0x00) {
        Remember(from, position, true);
        *state = WalkState{position, false};
        return true;
      }
      position += 2;
    }
    if (position >= view.bound) break;
    if (position % kGranule == 0) {
      const std::uint64_t mark = marks_[MarkOf(position)];
      const std::uint64_t to = (mark - 1) >> 1;
      if (mark != 0 && to >= position) {  // not left from a lap of the ring before
        if ((mark - 1) & 1) {
          if (to + 1 >= view.bound) {  // the marker's second byte lies outside
            position = to;
            break;
          }
          Remember(from, to, true);
          *state = WalkState{to, false};
          return true;
        }
        if (to > position) {
          position = to;
          continue;
        }
      }
    }
    const std::uint64_t piece_end = std::min(view.bound, (position / kGranule + 1) * kGranule);
    const void* ff = std::memchr(view.data + (position - view.base), 0xFF,
                                 static_cast<std::size_t>(piece_end - position));
    if (ff == nullptr) {
      position = piece_end;
      continue;
    }
    const std::uint64_t at = view.base + static_cast<std::uint64_t>(
                                             static_cast<const std::uint8_t*>(ff) - view.data);
    if (at + 1 >= view.bound) {  // the byte after FF lies outside
      position = at;
      break;
    }
    if (view.At(at + 1) != 0x00) {
      Remember(from, at, true);
      *state = WalkState{at, false};
      return true;
    }
    position = at + 2;
  }
  Remember(from, position, false);
  state->position = position;
  return false;
}

// Every granule start in [from, to] leads to `to`: the marker there, or,
// without `marker`, the point up to which no marker lies.
void MarkerChains::Remember(std::uint64_t from, std::uint64_t to, bool marker) {
  const std::uint64_t mark = 1 + (to << 1 | (marker ? 1 : 0));
  for (std::uint64_t start = (from + kGranule - 1) / kGranule * kGranule; start <= to;
       start += kGranule) {
    marks_[MarkOf(start)] = mark;
  }
}

// The chain that says how a walk through `id` ends: follows joins to the
// end, and points each chain passed at it, so later walks take one step.
std::uint32_t MarkerChains::Resolve(std::uint32_t id) {
  std::uint32_t last = id;
  while (ChainOf(last).end == ChainEnd::kJoined && Alive(ChainOf(last).joined)) {
    last = ChainOf(last).joined;
  }
  for (std::uint32_t at = id; at != last;) {
    Chain& chain = ChainOf(at);
    at = chain.joined;
    chain.joined = last;
  }
  return last;
}

bool MarkerChains::Follow(std::uint64_t offset, const std::uint8_t* window, std::uint32_t length,
                          Ending* ending) {
  if (offset < last_offset_ || next_id_ > UINT32_MAX - 4) Forget();
  if (!stretches_ || !slots_ || !visited_ || !marks_ || !chains_) return false;
  length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, ring_));
  last_offset_ = offset;
  ClearUpTo(offset + length);
  const View view{offset, window, offset + length};
  std::uint32_t walked = Walk(view, WalkState{offset, false}, true);
  for (;;) {
    const std::uint32_t last = Resolve(walked);
    Chain& chain = ChainOf(last);
    switch (chain.end) {
      case ChainEnd::kEndOfImage:
        *ending = Ending{Ending::Kind::kEndOfImage, chain.end_of_image, false};
        reached_ = std::max(reached_, chain.end_of_image);
        return true;
      case ChainEnd::kReject:
        *ending = Ending{Ending::Kind::kReject, 0, false};
        return true;
      case ChainEnd::kOpen:
        // Ran out of bytes in this very walk, or in one that had as many:
        // walking on would stop where it stopped.
        if (last == walked || chain.bound >= view.bound) {
          *ending = Ending{Ending::Kind::kOpen, chain.next.position, chain.next.in_entropy};
          reached_ = std::max(reached_, chain.next.position);
          return true;
        }
        break;
      case ChainEnd::kJoined:  // into a chain no longer remembered
        break;
    }
    // Walk on from where that chain stopped; later walks through it go on in
    // this walk too.
    const WalkState from = chain.next;
    walked = Walk(view, from, chain.end == ChainEnd::kJoined);
    if (Alive(last)) {
      chain.end = ChainEnd::kJoined;
      chain.joined = walked;
      chain.next = from;
    }
  }
}

// A walk over more bytes than the window measures what JpegExtent measures
// in the window: it follows the same markers as far as the window's bytes
// go, so an end of image it meets with both its bytes inside the window is
// the window's, and anything else (an end farther on, a reject, no end yet)
// means the window's walk ends without one.
std::uint32_t MarkerChains::Extent(std::uint64_t offset, const std::uint8_t* window,
                                   std::uint32_t length, std::uint32_t held) {
  Ending ending;
  if (length > ring_) return JpegExtent(window, length);
  const auto walked = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(held, length), ring_));
  if (!Follow(offset, window, walked, &ending)) return JpegExtent(window, length);
  if (ending.kind != Ending::Kind::kEndOfImage || ending.position + 2 > offset + length) return 0;
  return static_cast<std::uint32_t>(ending.position + 2 - offset);
}

bool MarkerChains::StretchEnding(std::uint64_t start, std::uint64_t* marker, Ending* ending) {
  if (!stretches_ || !chains_) return false;
  // Only the stretches of the ring's lap the walks are in hold records of
  // their own: the record of one no walk reached yet (a range of walks ahead
  // without a candidate) may be a lap old.
  if (start >= cleared_to_ || start + ring_ < cleared_to_) return false;
  const StretchRecord& record = stretches_[StretchOf(start)];
  if (!Alive(record.id)) return false;
  *marker = start + record.offset;
  const Chain& chain = ChainOf(Resolve(record.id));
  switch (chain.end) {
    case ChainEnd::kEndOfImage:
      *ending = Ending{Ending::Kind::kEndOfImage, chain.end_of_image, false};
      break;
    case ChainEnd::kReject:
      *ending = Ending{Ending::Kind::kReject, 0, false};
      break;
    case ChainEnd::kOpen:    // where it ran out of bytes
    case ChainEnd::kJoined:  // where it met a chain no longer remembered
      *ending = Ending{Ending::Kind::kOpen, chain.next.position, chain.next.in_entropy};
      break;
  }
  return true;
}
