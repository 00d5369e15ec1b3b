#pragma once
// The marker walk of every candidate, with what the walks before it learnt.
//
// A walk's next marker depends only on the bytes at the marker it stands on,
// so two walks that meet one marker go on alike from there: one chain of
// markers. Walks of neighbouring candidates often run along the same chain
// (a long stream with SOI pairs inside, or content made for it) and each
// would walk it again for up to 6 MiB. Here a walk that reaches a marker an
// earlier walk recorded (one in every kRecordEvery bytes) takes that walk's
// ending, and goes on walking only where the earlier one ran out of bytes;
// in entropy-coded data the next marker found is remembered every kGranule
// bytes. So every marker and every byte of entropy-coded data is looked at
// about once per image, whatever the content, and each result is exactly
// JpegExtent's. The rings cost memory (up to 34 MiB) only where walks are
// long, the largest only where one stretch holds markers of several chains.

#include <cstddef>
#include <cstdint>
#include <memory>

class WalksAhead;

class MarkerChains {
 public:
  // How a walk from a marker goes on, as far as the bytes it had show.
  struct Ending {
    enum class Kind : std::uint8_t { kOpen, kEndOfImage, kReject };
    Kind kind = Kind::kOpen;
    // kEndOfImage: where its FF D9 lies; kOpen: where the walk stopped for
    // want of bytes (or met a chain no longer remembered), in entropy-coded
    // data or on a marker.
    std::uint64_t position = 0;
    bool in_entropy = false;
  };

  // `reach`: the farthest a walk goes past its candidate, at most kRing. The
  // memory for remembering is sized to the power of two at or above it (4 KiB
  // at least): walks over a short range need far less than the scan's.
  explicit MarkerChains(std::uint64_t reach = kRing);
  ~MarkerChains();
  MarkerChains(const MarkerChains&) = delete;
  MarkerChains& operator=(const MarkerChains&) = delete;

  // JpegExtent(window, length) for the candidate at `offset`, where `window`
  // holds the image's bytes from `offset` on. Candidates of one image come in
  // rising offsets (one may come again with a longer window); an offset below
  // the last starts afresh, as for another image.
  std::uint32_t Extent(std::uint64_t offset, const std::uint8_t* window, std::uint32_t length) {
    return Extent(offset, window, length, length);
  }
  // The same, where `window` holds `held` >= `length` bytes: the walk goes
  // on into them (up to the reach from `offset`), so later candidates on its
  // chain find it walked as far as the bytes there were. A window longer than
  // the reach is walked afresh, without remembering.
  std::uint32_t Extent(std::uint64_t offset, const std::uint8_t* window, std::uint32_t length,
                       std::uint32_t held);
  // Extent's walk, with how it ended rather than a length, over at most the
  // reach's bytes of `window`; false, with nothing walked, where the memory
  // for remembering could not be had.
  bool Follow(std::uint64_t offset, const std::uint8_t* window, std::uint32_t length,
              Ending* ending);

  // Of the stretch that begins at `start`: the first marker a walk stood on
  // there, and how the walk from it ends, as far as the walks so far know.
  bool StretchEnding(std::uint64_t start, std::uint64_t* marker, Ending* ending);

  // From now on a walk that stands on a marker `ahead` knows the ending of
  // takes that ending. `ahead` must outlive the walks.
  void LookAhead(const WalksAhead* ahead) { ahead_ = ahead; }
  // Stretches in which a walk stood on markers so far: what walking cost.
  std::uint64_t stretches_walked() const { return stretches_walked_; }
  // Times a walk took the ending a walk ahead had learnt.
  std::uint64_t endings_taken() const { return endings_taken_; }
  // The farthest position a candidate's walk ended at or ran out of bytes
  // at so far.
  std::uint64_t reached() const { return reached_; }

  // Entropy-coded data is searched in pieces of this size, and the marker it
  // leads to is remembered at each piece's start.
  static constexpr std::uint64_t kGranule = 1024;
  // A walk records one marker in each stretch of this many bytes. Longer
  // stretches cost fewer stops of the step loop; shorter ones let a new walk
  // find the chain it runs along sooner. Its place in a stretch fits a byte.
  static constexpr std::uint64_t kRecordEvery = 256;

 private:
  struct WalkState {
    std::uint64_t position;
    bool in_entropy;  // inside entropy-coded data, looking for the next marker
  };
  enum class ChainEnd : std::uint8_t { kOpen, kEndOfImage, kReject, kJoined };
  struct Chain {
    std::uint32_t id = 0;
    ChainEnd end = ChainEnd::kOpen;
    std::uint64_t end_of_image = 0;  // kEndOfImage: where its FF D9 lies
    std::uint64_t bound = 0;         // kOpen: the first position its walk had no byte of
    std::uint32_t joined = 0;        // kJoined: the chain it goes on in
    WalkState next{};  // kOpen: where to go on with more bytes; kJoined: where it met `joined`
  };

 public:
  // The step loop's count of markers alike in a row (their first four bytes,
  // a restart marker's number aside), kept across a walk's stretches.
  struct Alike {
    std::uint32_t head = 0;
    unsigned count = 0;
  };

 private:
  struct View {
    std::uint64_t base;
    const std::uint8_t* data;
    std::uint64_t bound;  // the first position not in the window
    std::uint8_t At(std::uint64_t position) const { return data[position - base]; }
  };

  void Forget();
  // Most walks' windows end where an earlier one's did: nothing to clear.
  void ClearUpTo(std::uint64_t bound) {
    if (bound > cleared_to_) ClearNew(bound);
  }
  void ClearNew(std::uint64_t bound);
  std::size_t SlotOf(std::uint64_t position) const {
    return static_cast<std::size_t>(position & slot_mask_);
  }
  Chain& ChainOf(std::uint32_t id) { return chains_[id & chain_mask_]; }
  bool Alive(std::uint32_t id) { return id != 0 && ChainOf(id).id == id; }
  std::uint32_t ChainAt(std::uint64_t position);
  void Record(std::uint64_t position, std::uint32_t id);
  std::size_t StretchOf(std::uint64_t position) const {
    return static_cast<std::size_t>((position / kRecordEvery) & stretch_mask_);
  }
  struct StretchRecord;
  std::uint32_t Walk(const View& view, WalkState state, bool check_first);
  static bool StepOverSegment(const View& view, std::uint64_t* position);
  std::uint32_t MeetNearby(const View& view, std::uint64_t at, const StretchRecord& record,
                           WalkState* met);
  // How far MeetNearby looks, in markers stepped over by both walks.
  static constexpr int kMeetingSteps = 8;
  bool SkipEntropy(const View& view, WalkState* state);
  static WalkState StepWithin(const View& view, WalkState state, std::uint64_t end, Alike* alike);
  void Remember(std::uint64_t from, std::uint64_t to, bool marker);
  std::uint32_t Resolve(std::uint32_t id);

  // Sizes: a walk reaches at most the ring's size past its candidate, so a
  // marker's slot in the ring is its own while any later walk can reach it,
  // and the chains of the candidates of 6 MiB (of three quarters of the
  // ring), a few each, all stay.
 public:
  static constexpr std::uint64_t kRing = std::uint64_t{1} << 23;

 private:
  static constexpr std::uint32_t kChains = 1u << 16;  // for kRing
  static constexpr std::uint32_t kFewestChains = 1u << 12;
  const std::uint64_t ring_;
  const std::uint32_t chain_count_;
  // Powers of two less one, kept so that the lookups cost no arithmetic.
  const std::uint64_t slot_mask_ = ring_ - 1;
  const std::uint64_t stretch_mask_ = ring_ / kRecordEvery - 1;
  const std::uint32_t chain_mask_ = chain_count_ - 1;

  struct FreeDeleter {
    void operator()(void* memory) const;
  };
  // The first marker recorded in each stretch: most stretches hold markers of
  // one chain only, and a small array of them, written in order, costs the
  // scan far less than the ring's slot of every marker. Markers of other
  // chains in the same stretch go to the ring.
  struct StretchRecord {
    std::uint32_t id;     // the chain that stood on it; 0: none yet
    std::uint8_t offset;  // its place in the stretch
    static_assert(kRecordEvery <= 256, "a place in the stretch is one byte");
    bool spilled;         // other markers of the stretch are in the ring
  };
  std::unique_ptr<StretchRecord[], FreeDeleter> stretches_;
  std::unique_ptr<std::uint32_t[], FreeDeleter> slots_;  // the chain that stood on a marker
  // A bit per slot: set once a walk of this lap of the ring wrote the slot.
  // Bits are cleared a little ahead of the walks, as the farthest window
  // end moves on, so a set bit always speaks of the position itself.
  std::unique_ptr<std::uint64_t[], FreeDeleter> visited_;
  std::uint64_t cleared_to_ = 0;
  std::unique_ptr<std::uint64_t[], FreeDeleter> marks_;  // per granule: 1 + (to << 1 | marker)
  std::unique_ptr<Chain[], FreeDeleter> chains_;  // zero bytes: Chain{}, so calloc's
  std::uint32_t next_id_ = 1;
  std::uint64_t last_offset_ = 0;
  const WalksAhead* ahead_ = nullptr;
  std::uint64_t stretches_walked_ = 0;
  std::uint64_t reached_ = 0;
  std::uint64_t endings_taken_ = 0;
};
