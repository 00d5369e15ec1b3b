#pragma once
// Starting and stopping the worker threads of the scan's helpers (the first
// looks, the second looks and the walks ahead). Each waits on one condition
// variable for work or for the word to quit.

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// Starts `count` threads running `loop`, or as many as the system gives:
// fewer is no fault, since every caller does what is left on its own thread.
template <typename Loop>
void StartWorkers(unsigned count, std::vector<std::thread>* workers, const Loop& loop) {
  try {
    for (unsigned i = 0; i < count; ++i) workers->emplace_back(loop);
  } catch (const std::system_error&) {
    // No more threads to be had: those started do the work.
  }
}

// Sets `quit` under `mutex` (so no worker misses it between its look and its
// wait), wakes every worker and waits for each to end.
template <typename Flag>
void StopWorkers(std::mutex& mutex, Flag& quit, std::condition_variable& work_ready,
                 std::vector<std::thread>& workers) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    quit = true;
  }
  work_ready.notify_all();
  for (std::thread& worker : workers) worker.join();
}
