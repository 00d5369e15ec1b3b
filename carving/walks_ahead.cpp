#include "carving/walks_ahead.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "carving/image_reader.h"
#include "carving/worker_threads.h"

namespace {

constexpr std::uint64_t kStep = 512;
constexpr std::uint64_t kStretch = MarkerChains::kRecordEvery;
static_assert(WalksAhead::kRange % kStep == 0 && kStep % kStretch == 0,
              "a range holds whole steps, a step whole stretches");

unsigned ThreadsFor(int asked) {
  if (asked >= 0) return std::min(static_cast<unsigned>(asked), 16u);
  const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
  // One core stays the scan's, which walks too.
  return cores > 1 ? std::min(cores - 1, WalksAhead::kMostThreads) : 0;
}

}  // namespace

void WalksAhead::FreeKnown::operator()(Known* known) const { std::free(known); }

WalksAhead::WalksAhead(int threads) : threads_(ThreadsFor(threads)) {}

WalksAhead::~WalksAhead() {
  stopping_.store(true, std::memory_order_relaxed);
  StopWorkers(mutex_, quit_, work_ready_, workers_);
}

bool WalksAhead::Start() {
  if (started()) return true;
  if (threads_ == 0) return false;
  slots_.reset(new (std::nothrow) Slot[kSlots]);
  known_.reset(static_cast<Known*>(std::calloc(kSlots * (kCandidates + kStretches), sizeof(Known))));
  if (!slots_ || !known_) return false;  // without the tables no worker could publish
  for (std::size_t i = 0; i < kSlots; ++i) {
    slots_[i].candidates = &known_[i * (kCandidates + kStretches)];
    slots_[i].stretches = slots_[i].candidates + kCandidates;
  }
  // Fewer workers than asked, or none: the scan's thread walks the rest.
  StartWorkers(threads_, &workers_, [this] { WorkerLoop(); });
  return started();
}

void WalksAhead::LookAndOffer(const ImageReader& reader, std::uint64_t step, MarkerChains& chains) {
  if (step >= next_look_) {
    const std::uint64_t walked = chains.stretches_walked() - walked_before_;
    const std::uint64_t stepped = step - looked_at_;
    walked_before_ = chains.stretches_walked();
    looked_at_ = step;
    next_look_ = step + kLookEvery;
    // Walks ahead pay where the scan's walks stood on markers in as many
    // stretches as it stepped or more (else the walks cost little beside the
    // steps; while walks ahead are taken over, the scan's own stand on few),
    // and where those walks reach no farther than kFarthestUseful past the
    // step: the reader holds little more than a window past the step, and
    // walks that run to their window's end need each byte as soon as it is
    // read, leaving nothing to walk ahead.
    const bool costly = useful_ || walked * kStretch >= stepped;
    useful_ = costly && std::max(chains.reached(), taken_reached_) <= step + kFarthestUseful;
    if (useful_ && !started() && !Start()) {
      next_look_ = UINT64_MAX;  // no thread can be had: never again
      useful_ = false;
    }
    chains.LookAhead(useful_ ? this : nullptr);
  }
  if (!useful_) return;
  step_.store(step, std::memory_order_relaxed);
  reached_.store(std::max(chains.reached(), taken_reached_), std::memory_order_relaxed);
  const ByteSpan held = reader.Held(step, ImageReader::kCapacity);
  if ((next_range_ + 1) * kRange + kPastRange > step + held.size) return;  // nothing new
  Offer(step, held.data, held.size, reader.Keep());
}

void WalksAhead::Offer(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size,
                       std::shared_ptr<const std::uint8_t[]> keep) {
  if (!started()) return;
  const std::uint64_t end = offset + size;
  std::uint64_t range = std::max(next_range_, (offset + kRange - 1) / kRange);
  if ((range + 1) * kRange + kPastRange > end) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ranges the steps have passed are of no use: dropped, with the bytes
    // they keep.
    while (!jobs_.empty() && (jobs_.front().range + 1) * kRange <= offset) jobs_.pop_front();
    for (; (range + 1) * kRange + kPastRange <= end; ++range) {
      jobs_.push_back(Job{range, bytes + (range * kRange - offset), keep});
      ++handed_out_;
    }
  }
  next_range_ = range;
  work_ready_.notify_all();
}

bool WalksAhead::Find(std::uint64_t position, MarkerChains::Ending* ending) const {
  const std::uint64_t range = position / kRange;
  const Slot& slot = slots_[static_cast<std::size_t>(range % kSlots)];
  if (slot.range.load(std::memory_order_acquire) != range + 1) {
    // Workers stop only once the scan's walks are over, so this ends.
    if (slot.walking.load(std::memory_order_relaxed) != range + 1) return false;
    while (slot.range.load(std::memory_order_acquire) != range + 1) std::this_thread::yield();
  }
  const auto within = static_cast<std::size_t>(position % kRange);
  if (within % kStep == 0) {
    const Known& candidate = slot.candidates[within / kStep];
    if (candidate.known) {
      *ending = candidate.ending;
      return true;
    }
  }
  const Known& stretch = slot.stretches[within / kStretch];
  if (!stretch.known || stretch.offset != within % kStretch) return false;
  *ending = stretch.ending;
  return true;
}

void WalksAhead::WorkerLoop() {
  // Each worker takes ranges in rising order, as its chains want them. Its
  // walks end a little past their range, so its chains need remember no more
  // than that: about 2.3 MiB, where the scan's need 36 MiB.
  MarkerChains chains(kRange + kPastRange);
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Of no use where the scan's own walks went past its start already.
    if (job.range * kRange < reached_.load(std::memory_order_relaxed)) continue;
    WalkRange(chains, job);
  }
}

// Every candidate of the range walked up to kPastRange past its end, then
// how the walks from the candidates and from each stretch's first marker
// end, published at once. A stop leaves the range unpublished.
void WalksAhead::WalkRange(MarkerChains& chains, const Job& job) {
  const std::uint64_t start = job.range * kRange;
  const std::uint64_t end = start + kRange;
  const std::uint64_t bytes_end = end + kPastRange;
  Slot& slot = slots_[static_cast<std::size_t>(job.range % kSlots)];
  slot.walking.store(job.range + 1, std::memory_order_relaxed);
  for (std::uint64_t at = start; at < end; at += kStep) {
    if (stopping_.load(std::memory_order_relaxed)) return;
    Known& known = slot.candidates[static_cast<std::size_t>((at - start) / kStep)];
    known.known = false;
    const std::uint8_t* bytes = job.bytes + (at - start);
    if (bytes[0] != 0xFF || bytes[1] != 0xD8) continue;
    known.known = chains.Follow(at, bytes, static_cast<std::uint32_t>(bytes_end - at), &known.ending);
  }
  for (std::uint64_t at = start; at < end; at += kStretch) {
    Known& known = slot.stretches[static_cast<std::size_t>((at - start) / kStretch)];
    std::uint64_t marker = 0;
    known.known = chains.StretchEnding(at, &marker, &known.ending);
    known.offset = static_cast<std::uint8_t>(marker - at);
  }
  slot.range.store(job.range + 1, std::memory_order_release);
  ranges_done_.fetch_add(1, std::memory_order_release);
}
