#pragma once
// The decoding check's first look at the scan's candidates, on worker
// threads, handed back in the order the candidates came. Only the decoding
// moves: which candidate becomes a picture, its number and its file stay
// with the scan's thread, which takes the looks back in offset order. The
// walk stays there too: where it ends decides the sizes of the reads, and on
// a failing drive a failed read marks the rest of its request as failed.
//
// A candidate's bytes stay where the image reader put them: its entry holds
// the reader's buffer (ImageReader::Keep) until it is taken back, so nothing
// is copied for the workers.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "carving/jpeg_decode_check.h"

struct FirstLookItem {
  // A candidate at `offset`; without a window, the point where the scan's
  // steps reached `offset`, for its progress to be told in turn.
  std::uint64_t offset = 0;
  const std::uint8_t* window = nullptr;
  std::size_t size = 0;
  std::uint32_t walk_length = 0;
  std::uint32_t unreadable = 0;
  std::shared_ptr<const std::uint8_t[]> keep;  // keeps `window` valid
  DecodeResult look;                           // PictureChecks::FirstLook's
};

class FirstLookQueue {
 public:
  // Without a count, one thread per core up to this many.
  static constexpr unsigned kMostThreads = 8;
  // Asked for more, this many: each may hold a buffer of the reader (8 MiB).
  static constexpr unsigned kMostAsked = 16;

  // `threads` decode: 0 takes the machine's cores, at most kMostThreads; 1
  // decodes on the calling thread as items come and starts none, as does a
  // machine where no thread can be started.
  explicit FirstLookQueue(unsigned threads);
  // Waits for the workers, each after the decoding it is in: no thread
  // outlives the queue.
  ~FirstLookQueue();
  FirstLookQueue(const FirstLookQueue&) = delete;
  FirstLookQueue& operator=(const FirstLookQueue&) = delete;

  // Threads that decode, the calling one counted where it decodes itself.
  unsigned threads() const { return workers_.empty() ? 1u : static_cast<unsigned>(workers_.size()); }

  void Push(FirstLookItem item);
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }

  // The oldest item, once its look is done. Without `wait` null while it is
  // not; with it, null only when `stop_requested` says so while waiting. A
  // worker's exception comes out here.
  FirstLookItem* Front(bool wait, const std::function<bool()>& stop_requested);
  void Pop();
  // The oldest item's offset, done or not; the queue must not be empty.
  std::uint64_t FrontOffset() const { return items_.front()->item.offset; }

 private:
  struct Entry {
    FirstLookItem item;
    bool done = false;
    std::exception_ptr failure;
  };
  static void Look(Entry& entry);
  void WorkerLoop();

  std::deque<std::unique_ptr<Entry>> items_;  // the calling thread's, in order

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable look_done_;
  std::deque<Entry*> to_look_;  // of items_, not taken by a worker yet
  bool quit_ = false;
  std::vector<std::thread> workers_;
};
