#pragma once
// The second looks of the waiting candidates, done ahead of their turn on
// worker threads, and taken by the scan's thread in offset order only where
// the look in turn would have made exactly the same.
//
// A candidate's second look depends on the drive's bytes, on the sectors
// taken (complete pictures and the pieces of the pictures joined before it)
// and on the trials of joins left to the scan. A look done ahead is given
// the sectors taken and the trials left when it starts, and records which
// offsets its search asked about and how many trials it spent. In its turn
// it stands if no piece joined since lies where it asked, and the trials
// left then would have let it run the same way; otherwise it is done again
// in turn. So the pictures are those of one thread, for any count.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "carving/picture_check.h"
#include "rescue/rescue_map.h"
#include "rescue/source.h"

// One source for several readers: the reads go one at a time, for a file's
// handle keeps a position on some systems (a seek, then a read).
class SharedSource : public RescueSource {
 public:
  explicit SharedSource(RescueSource& source) : source_(source) {}
  SourceRead ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t size) override;
  std::optional<std::uint64_t> Size() const override;

 private:
  RescueSource& source_;
  mutable std::mutex mutex_;
};

// The offsets a search asked DriveBytes::Taken about, as ranges merged as
// they come (the search asks sector after sector). A range may reach a
// little past what was asked, never less: a piece it meets may not have
// been asked about, and that look is only done again.
class AskedOffsets {
 public:
  void Add(std::uint64_t offset);
  bool Meets(const Fragment& fragment) const;

 private:
  struct Range {
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::vector<Range> ranges_;
};

// True when a second look done ahead makes what the look in turn would:
// it was given `given` trials and left `after` of them; `left_now` are left
// in its turn, and `recovered_since` were joined after it started.
bool SameAsInTurn(const AskedOffsets& asked, std::uint64_t given, const TrialBudget& after,
                  std::uint64_t left_now, const std::vector<Fragment>& recovered_since);

class RepairsAhead {
 public:
  // `threads` workers, each with its own reader of the drive's finished
  // bytes through `source` (shared, so a SharedSource) and `map`.
  RepairsAhead(unsigned threads, RescueSource& source, const RescueMap& map);
  // Stops the workers (their drives read nothing more, so the looks they
  // are in end soon) and waits for them: no thread outlives this.
  ~RepairsAhead();
  RepairsAhead(const RepairsAhead&) = delete;
  RepairsAhead& operator=(const RepairsAhead&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // Starts the looks of `waiting` up to index `end` not started yet, given
  // the sectors taken and the trials left in `checks` now.
  void StartUpTo(std::size_t end, const std::vector<PictureChecks::Waiting>& waiting,
                 const PictureChecks& checks);

  enum class Turn { kSame, kAgain, kStopped };
  // The look at candidate `index` (started, the oldest not taken), once
  // done: kSame with `checked` and its trials spent in `checks`; kAgain when
  // it must be done in turn; kStopped when `stop_requested` while waiting.
  Turn Take(std::size_t index, PictureChecks& checks, const std::function<bool()>& stop_requested,
            CheckedPicture* checked);

  // A piece of a picture joined in turn: taken from now on.
  void Recovered(const Fragment& fragment);

 private:
  struct Look {
    PictureChecks::Waiting candidate{};
    std::size_t index = 0;
    std::shared_ptr<const std::vector<Fragment>> taken;
    std::size_t joined_seen = 0;  // of joined_ when it started
    std::uint64_t given = 0;
    // Set by the worker.
    TrialBudget trials;
    AskedOffsets asked;
    CheckedPicture checked;
    bool unavailable = false;  // the worker had no reader
    std::exception_ptr failure;
    bool done = false;
  };
  void WorkerLoop(RescueSource& source, const RescueMap& map);

  std::deque<std::unique_ptr<Look>> looks_;  // started, in order, not taken
  std::size_t started_ = 0;                  // candidates started so far
  std::vector<Fragment> joined_;             // pieces joined in turn, in order
  std::shared_ptr<const std::vector<Fragment>> taken_;  // checks' sectors at joined_seen_
  std::size_t taken_joined_ = 0;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable look_done_;
  std::deque<Look*> to_look_;
  std::atomic<bool> quit_{false};
  std::vector<std::thread> workers_;
};
