#pragma once
// Marker walks done ahead of the scan on worker threads, in the bytes the
// image reader already holds, for the scan's own walks to take over.
//
// Where a walk goes from a marker depends only on the bytes from there on, so
// what a walk ahead learnt from held bytes is exact for every later walk that
// stands on the same marker. The held bytes are split into ranges; a worker
// walks every candidate of a range, up to the range's end only, with a
// MarkerChains of its own, then publishes how the walk from each candidate
// and from the first marker of each stretch it stood on ends. The scan's
// thread (MarkerChains::LookAhead) jumps over what was published and walks
// itself wherever nothing was, or not yet; a candidate whose walk ahead met
// an end of image or a reject needs no walk of its own (CandidateEnding). No
// read is added, none is moved, and every result is what its own walk would
// have given.
//
// Threads start only once the scan's walks have stood on markers in as many
// stretches as it stepped (content made of markers) and end not far
// past the step: a card of pictures, whose walks are mostly searches of
// entropy-coded data, starts none. Where that no longer holds, the workers
// get no more ranges and the scan's walks look nothing up, until it holds
// again.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "carving/marker_chains.h"

class ImageReader;

class WalksAhead {
 public:
  // Workers when started: one fewer than the cores, at most this many.
  static constexpr unsigned kMostThreads = 7;
  // What one worker walks at a time; a multiple of the scan's 512-byte step.
  static constexpr std::uint64_t kRange = 256u << 10;
  // How far past its range a worker's walks go on: a walk that leaves its
  // range runs along a chain the next range's walks did not start on, and
  // most meet one of theirs within this much. So a range is handed out once
  // the reader holds this much past it too.
  static constexpr std::uint64_t kPastRange = 64u << 10;

  // `threads`: workers once started (at most 16); 0 none; -1 one fewer
  // than the machine's cores, at most kMostThreads.
  explicit WalksAhead(int threads = -1);
  // Stops the workers, each after the range it is in, and waits for them.
  ~WalksAhead();
  WalksAhead(const WalksAhead&) = delete;
  WalksAhead& operator=(const WalksAhead&) = delete;

  // After the scan's walk of the candidate at `step` with `chains`: every
  // kLookEvery bytes, sees whether walks ahead pay (starting the workers the
  // first time they do), and while they do hands the workers every whole
  // range the reader holds that they did not have yet.
  void AfterWalk(const ImageReader& reader, std::uint64_t step, MarkerChains& chains) {
    if (useful_ || step >= next_look_) LookAndOffer(reader, step, chains);
  }

  // How the walk from the candidate at `step` ends, where the scan's walks
  // take over what workers learnt and one published it as an end of image or
  // a reject: what MarkerChains would make of it, without the scan's own
  // walk standing on it first (its chains are of no use where the ending is
  // known).
  bool CandidateEnding(std::uint64_t step, MarkerChains::Ending* ending) {
    if (!useful_ || !Find(step, ending) || ending->kind == MarkerChains::Ending::Kind::kOpen) {
      return false;
    }
    if (ending->kind == MarkerChains::Ending::Kind::kEndOfImage) {
      taken_reached_ = std::max(taken_reached_, ending->position);
    }
    return true;
  }

  // How often, in bytes stepped, the scan's walks are looked at; the first
  // time sooner, so that content made of markers from the start is not
  // walked by the scan's thread alone for long.
  static constexpr std::uint64_t kLookEvery = 4u << 20;
  static constexpr std::uint64_t kFirstLook = 1u << 20;
  // Walks ahead pay only where the scan's walks reach no farther than this
  // past the step.
  static constexpr std::uint64_t kFarthestUseful = 4u << 20;

  // Starts the workers now; false where none could be started.
  bool Start();
  bool started() const { return !workers_.empty(); }

  // Hands out every whole range within [offset, offset + size) not handed out
  // yet, with kPastRange bytes after it (ranges come in rising order); `keep`
  // keeps those bytes as they are while the workers read them.
  void Offer(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size,
             std::shared_ptr<const std::uint8_t[]> keep);

  // How the walk from the marker at `position` ends, where a worker has
  // published it; where a worker is walking its range, once it is done (it
  // began before the scan's walk came there, and walks as fast).
  bool Find(std::uint64_t position, MarkerChains::Ending* ending) const;

  // Ranges handed out and ranges published so far: once the two are equal
  // (and no range was of no use any more), every range handed out is known.
  std::uint64_t ranges_handed_out() const { return handed_out_; }
  std::uint64_t ranges_done() const { return ranges_done_.load(std::memory_order_acquire); }

 private:
  struct Known {
    MarkerChains::Ending ending;
    std::uint8_t offset = 0;  // of a stretch's marker, within the stretch
    bool known = false;
  };
  // The endings of one range, published once `range` holds its number + 1.
  // The scan's walks reach at most the reader's capacity past the step and
  // ranges are handed out within it, so a slot is written again only once no
  // walk of the scan can look there.
  struct Slot {
    std::atomic<std::uint64_t> range{0};
    std::atomic<std::uint64_t> walking{0};  // the range a worker walks now, + 1
    Known* candidates = nullptr;  // kCandidates, by 512-byte step
    Known* stretches = nullptr;   // kStretches, by MarkerChains::kRecordEvery
  };
  static constexpr std::size_t kSlots = 64;
  static constexpr std::size_t kCandidates = kRange / 512;
  static constexpr std::size_t kStretches = kRange / MarkerChains::kRecordEvery;
  struct FreeKnown {
    void operator()(Known* known) const;
  };
  // Every slot's tables in one block; zero bytes are Known{}, so calloc's,
  // whose pages are touched only by the workers that publish there.
  std::unique_ptr<Known[], FreeKnown> known_;

  struct Job {
    std::uint64_t range;          // its number: the first byte is range * kRange
    const std::uint8_t* bytes;    // the range's bytes and kPastRange more
    std::shared_ptr<const std::uint8_t[]> keep;
  };
  void LookAndOffer(const ImageReader& reader, std::uint64_t step, MarkerChains& chains);
  void WorkerLoop();
  void WalkRange(MarkerChains& chains, const Job& job);

  const unsigned threads_;
  std::unique_ptr<Slot[]> slots_;
  std::uint64_t next_range_ = 0;     // the first range not handed out
  std::uint64_t handed_out_ = 0;
  std::uint64_t next_look_ = kFirstLook;  // where the cost of walking is looked at next
  std::uint64_t looked_at_ = 0;      // the step it was looked at last
  std::uint64_t walked_before_ = 0;  // stretches walked by then
  bool useful_ = false;              // walks ahead paid when looked at last
  // The farthest end of image CandidateEnding gave: how far the scan's walks
  // reached, with chains.reached().
  std::uint64_t taken_reached_ = 0;
  // The scan's step: a range that ends before it is of no use any more.
  std::atomic<std::uint64_t> step_{0};
  // How far the scan's own walks went: a range that begins before is walked.
  std::atomic<std::uint64_t> reached_{0};
  std::atomic<std::uint64_t> ranges_done_{0};

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> jobs_;
  bool quit_ = false;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> workers_;
};
