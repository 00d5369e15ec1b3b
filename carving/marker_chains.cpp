#include "carving/marker_chains.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#include "carving/jpeg_extent.h"

namespace {

constexpr std::uint64_t kGranules = (std::uint64_t{1} << 23) / MarkerChains::kGranule;

}  // namespace

void MarkerChains::FreeDeleter::operator()(void* memory) const { std::free(memory); }

MarkerChains::MarkerChains() { Forget(); }

MarkerChains::~MarkerChains() = default;

// calloc: the ring's pages cost memory only once a walk records there.
void MarkerChains::Forget() {
  slots_.reset(static_cast<std::uint32_t*>(std::calloc(kRing, sizeof(std::uint32_t))));
  marks_.reset(static_cast<std::uint64_t*>(std::calloc(kGranules, sizeof(std::uint64_t))));
  chains_.reset(new (std::nothrow) Chain[kChains]);
  next_id_ = 1;
  last_offset_ = 0;
}

// The chain whose walk stood on the marker at `position`, or 0. A slot holds
// the last chain that stood on any position of its class in the ring; only
// a living chain whose markers span `position` stood on this one.
std::uint32_t MarkerChains::ChainAt(std::uint64_t position) {
  const std::uint32_t id = slots_[position & (kRing - 1)];
  if (!Alive(id)) return 0;
  const Chain& chain = ChainOf(id);
  return chain.recorded && chain.first <= position && position <= chain.last ? id : 0;
}

// Walks from `state` as JpegExtent would within the view, recording each
// marker into a new chain, until the walk ends, runs out of bytes, or meets
// a marker of another chain (not looked for at the first marker: a walk that
// goes on from where a chain ran out starts on that chain's own marker).
std::uint32_t MarkerChains::Walk(const View& view, WalkState state, bool check_first) {
  const std::uint32_t id = next_id_++;
  Chain& chain = ChainOf(id);
  chain = Chain{};
  chain.id = id;
  for (bool first = true;; first = false) {
    if (state.in_entropy) {
      if (!SkipEntropy(view, &state)) break;
      continue;
    }
    const std::uint64_t at = state.position;
    if (!first || check_first) {
      const std::uint32_t other = ChainAt(at);
      if (other != 0) {
        chain.end = ChainEnd::kJoined;
        chain.joined = other;
        chain.next = state;
        return id;
      }
    }
    if (at + 1 >= view.bound) break;  // the marker's second byte lies outside
    slots_[at & (kRing - 1)] = id;
    if (!chain.recorded) chain.first = at;
    chain.recorded = true;
    chain.last = at;
    const MarkerAction action = MarkerActionFor(view.At(at), view.At(at + 1));
    switch (action) {
      case MarkerAction::kSkipSegment:
      case MarkerAction::kStartOfScan: {
        if (at + 3 >= view.bound) break;  // the segment length lies outside
        const std::uint64_t next =
            at + 2 + ((static_cast<std::uint32_t>(view.At(at + 2)) << 8) | view.At(at + 3));
        state = WalkState{next, action == MarkerAction::kStartOfScan};
        continue;
      }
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
  return id;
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
    if (position % kGranule == 0) {
      const std::uint64_t mark = marks_[(position / kGranule) & (kGranules - 1)];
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
    marks_[(start / kGranule) & (kGranules - 1)] = mark;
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

std::uint32_t MarkerChains::Extent(std::uint64_t offset, const std::uint8_t* window,
                                   std::uint32_t length) {
  if (offset < last_offset_ || next_id_ > UINT32_MAX - 4) Forget();
  if (!slots_ || !marks_ || !chains_) return JpegExtent(window, length);
  last_offset_ = offset;
  const View view{offset, window, offset + length};
  std::uint32_t walked = Walk(view, WalkState{offset, false}, true);
  for (;;) {
    const std::uint32_t ending = Resolve(walked);
    Chain& chain = ChainOf(ending);
    switch (chain.end) {
      case ChainEnd::kEndOfImage:
        return chain.end_of_image + 2 <= view.bound
                   ? static_cast<std::uint32_t>(chain.end_of_image + 2 - offset)
                   : 0;
      case ChainEnd::kReject:
        return 0;
      case ChainEnd::kOpen:
        if (ending == walked) return 0;  // this very walk ran out of bytes
        break;
      case ChainEnd::kJoined:  // into a chain no longer remembered
        break;
    }
    // Walk on from where that chain stopped; later walks through it go on in
    // this walk too.
    const WalkState from = chain.next;
    walked = Walk(view, from, chain.end == ChainEnd::kJoined);
    if (Alive(ending)) {
      chain.end = ChainEnd::kJoined;
      chain.joined = walked;
      chain.next = from;
    }
  }
}
