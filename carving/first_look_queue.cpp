/*
 * Decodes candidates on worker threads and hands them back in the order they were pushed. Push
 * appends each entry to items_ and, for a candidate, queues a pointer to it in to_look_; a worker
 * takes it, decodes it and marks it done. Front waits on the oldest entry alone, so later ones may
 * finish first but are not handed out early. The mutex guards to_look_, quit_ and the done flags,
 * while items_ belongs to the calling thread.
 */
#include "carving/first_look_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "carving/picture_check.h"
#include "carving/worker_threads.h"

namespace {

// How often a wait for a look asks whether a stop was requested.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

unsigned ThreadsFor(unsigned asked) {
  if (asked != 0) return std::min(asked, FirstLookQueue::kMostAsked);
  const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
  // An unknown core count of 0 becomes 1, which starts no workers.
  return std::clamp(cores, 1u, FirstLookQueue::kMostThreads);
}

}  // namespace

FirstLookQueue::FirstLookQueue(unsigned threads) {
  const unsigned wanted = ThreadsFor(threads);
  if (wanted == 1) return;
  // Fewer threads than asked, or none: the looks go on with those started.
  StartWorkers(wanted, &workers_, [this] { WorkerLoop(); });
}

FirstLookQueue::~FirstLookQueue() { StopWorkers(mutex_, quit_, work_ready_, workers_); }

void FirstLookQueue::Look(Entry& entry) {
  FirstLookItem& item = entry.item;
  try {
    item.look = PictureChecks::FirstLook(item.window, item.size, item.walk_length);
  } catch (...) {
    // Kept for Front to rethrow on the calling thread; leaving a worker's thread function, it
    // would end the program.
    entry.failure = std::current_exception();
  }
}

void FirstLookQueue::Push(FirstLookItem item) {
  auto entry = std::make_unique<Entry>();
  entry->item = std::move(item);
  Entry& pushed = *entry;
  const bool candidate = pushed.item.window != nullptr;
  if (!candidate || workers_.empty()) {
    if (candidate) Look(pushed);
    pushed.done = true;
    items_.push_back(std::move(entry));
    return;
  }
  // The deque holds unique_ptrs, so the raw pointer queued below stays valid while items_ grows.
  items_.push_back(std::move(entry));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to_look_.push_back(&pushed);
  }
  work_ready_.notify_one();
}

FirstLookItem* FirstLookQueue::Front(bool wait, const std::function<bool()>& stop_requested) {
  if (items_.empty()) return nullptr;
  Entry& front = *items_.front();
  if (!workers_.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!front.done) {
      if (!wait || stop_requested()) return nullptr;
      look_done_.wait_for(lock, kStopPoll);
    }
  }
  if (front.failure) std::rethrow_exception(front.failure);
  return &front.item;
}

// Call it only after Front has returned the item: a worker may still hold a pointer to an
// unfinished entry.
void FirstLookQueue::Pop() { items_.pop_front(); }

void FirstLookQueue::WorkerLoop() {
  for (;;) {
    Entry* entry = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] { return quit_ || !to_look_.empty(); });
      if (quit_) return;
      entry = to_look_.front();
      to_look_.pop_front();
    }
    // Decoded without the lock, so workers run side by side and Push is not held up.
    Look(*entry);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entry->done = true;
    }
    look_done_.notify_all();
  }
}
