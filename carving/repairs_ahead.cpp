#include "carving/repairs_ahead.h"

#include <chrono>
#include <utility>

#include "carving/image_reader.h"
#include "carving/worker_threads.h"

namespace {

// How often a wait for a look asks whether a stop was requested.
constexpr auto kStopPoll = std::chrono::milliseconds(20);
// Offsets asked this close after a range's end extend it: the search asks
// one sector after another.
constexpr std::uint64_t kAskedStep = 512;

// The drive as a look done ahead sees it: its worker's reader, the sectors
// taken when it started, every question about them recorded; nothing more
// to read once the workers are told to quit.
class DriveAhead : public DriveBytes {
 public:
  DriveAhead(ImageReader& reader, const std::vector<Fragment>& taken, AskedOffsets& asked,
             const std::atomic<bool>& quit)
      : reader_(reader), taken_(taken), asked_(asked), quit_(quit) {}
  ByteSpan Bytes(std::uint64_t offset, std::size_t want) override {
    if (quit_.load(std::memory_order_relaxed)) return ByteSpan{nullptr, 0};
    return reader_.Bytes(offset, want);
  }
  bool Taken(std::uint64_t offset) const override {
    asked_.Add(offset);
    return InFragments(taken_, offset);
  }

 private:
  ImageReader& reader_;
  const std::vector<Fragment>& taken_;
  AskedOffsets& asked_;
  const std::atomic<bool>& quit_;
};

}  // namespace

SourceRead SharedSource::ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_.ReadAt(offset, to, size);
}

std::optional<std::uint64_t> SharedSource::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_.Size();
}

void AskedOffsets::Add(std::uint64_t offset) {
  if (!ranges_.empty()) {
    Range& last = ranges_.back();
    if (offset >= last.begin && offset <= last.end + kAskedStep) {
      if (offset >= last.end) last.end = offset + 1;
      return;
    }
  }
  ranges_.push_back(Range{offset, offset + 1});
}

bool AskedOffsets::Meets(const Fragment& fragment) const {
  const std::uint64_t end = fragment.offset + fragment.length;
  for (const Range& range : ranges_) {
    if (range.begin < end && fragment.offset < range.end) return true;
  }
  return false;
}

bool SameAsInTurn(const AskedOffsets& asked, std::uint64_t given, const TrialBudget& after,
                  std::uint64_t left_now, const std::vector<Fragment>& recovered_since) {
  for (const Fragment& fragment : recovered_since) {
    if (asked.Meets(fragment)) return false;  // in turn, the search passes over it
  }
  // The same trials: the same search. Fewer: the same only if none of its
  // searches was cut short and those it spent are there; then every one of
  // its checks for trials left finds enough in turn as well.
  if (left_now == given) return true;
  return !after.ran_out && given - after.left <= left_now;
}

RepairsAhead::RepairsAhead(unsigned threads, RescueSource& source, const RescueMap& map) {
  // Fewer threads than asked, or none: the looks not started are done in turn.
  StartWorkers(threads, &workers_, [this, &source, &map] { WorkerLoop(source, map); });
}

RepairsAhead::~RepairsAhead() { StopWorkers(mutex_, quit_, work_ready_, workers_); }

void RepairsAhead::StartUpTo(std::size_t end, const std::vector<PictureChecks::Waiting>& waiting,
                             const PictureChecks& checks) {
  if (workers_.empty()) return;
  end = std::min(end, waiting.size());
  if (started_ >= end) return;
  if (!taken_ || taken_joined_ != joined_.size()) {
    taken_ = std::make_shared<const std::vector<Fragment>>(checks.recovered());
    taken_joined_ = joined_.size();
  }
  std::vector<Look*> started;
  for (; started_ < end; ++started_) {
    auto look = std::make_unique<Look>();
    look->candidate = waiting[started_];
    look->index = started_;
    look->taken = taken_;
    look->joined_seen = joined_.size();
    look->given = checks.trials_left();
    look->trials.left = look->given;
    started.push_back(look.get());
    looks_.push_back(std::move(look));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to_look_.insert(to_look_.end(), started.begin(), started.end());
  }
  work_ready_.notify_all();
}

RepairsAhead::Turn RepairsAhead::Take(std::size_t index, PictureChecks& checks,
                                      const std::function<bool()>& stop_requested,
                                      CheckedPicture* checked) {
  if (looks_.empty() || looks_.front()->index != index) return Turn::kAgain;
  Look& look = *looks_.front();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!look.done) {
      if (stop_requested()) return Turn::kStopped;
      look_done_.wait_for(lock, kStopPoll);
    }
  }
  if (look.failure) std::rethrow_exception(look.failure);
  const std::vector<Fragment> since(joined_.begin() + static_cast<std::ptrdiff_t>(look.joined_seen),
                                    joined_.end());
  Turn turn = Turn::kAgain;
  if (!look.unavailable &&
      SameAsInTurn(look.asked, look.given, look.trials, checks.trials_left(), since)) {
    checks.SpendTrials(look.given - look.trials.left);
    *checked = std::move(look.checked);
    turn = Turn::kSame;
  }
  looks_.pop_front();
  return turn;
}

void RepairsAhead::Recovered(const Fragment& fragment) { joined_.push_back(fragment); }

void RepairsAhead::WorkerLoop(RescueSource& source, const RescueMap& map) {
  FinishedBytes finished(source, map);
  ImageReader reader(finished);
  for (;;) {
    Look* look = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] { return quit_ || !to_look_.empty(); });
      if (quit_) return;
      look = to_look_.front();
      to_look_.pop_front();
    }
    if (!reader.Allocated()) {
      look->unavailable = true;
    } else {
      try {
        DriveAhead drive(reader, *look->taken, look->asked, quit_);
        look->checked = PictureChecks::RepairWith(look->candidate, drive, &look->trials);
      } catch (...) {
        look->failure = std::current_exception();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      look->done = true;
    }
    look_done_.notify_all();
  }
}
