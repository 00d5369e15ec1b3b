#include "tools/carve/ctrl_c_watch.h"

#include <csignal>
#include <system_error>

#ifndef _WIN32
#include <signal.h>
#include <time.h>
#endif

namespace {

std::atomic<std::uint8_t>* g_abort = nullptr;

#ifdef _WIN32
extern "C" void OnInterrupt(int) {
  g_abort->store(1, std::memory_order_release);
  std::signal(SIGINT, SIG_DFL);
}
#else
sigset_t InterruptOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// Ends the program as an unhandled Ctrl-C does.
[[noreturn]] void DieOfInterrupt() {
  std::signal(SIGINT, SIG_DFL);
  const sigset_t set = InterruptOnly();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGINT);
  _Exit(130);  // not reached where the signal ends the process
}
#endif

}  // namespace

#ifdef _WIN32

CtrlCWatch::CtrlCWatch(std::atomic<std::uint8_t>& abort) {
  g_abort = &abort;
  std::signal(SIGINT, OnInterrupt);
}

CtrlCWatch::~CtrlCWatch() { std::signal(SIGINT, SIG_DFL); }

#else

CtrlCWatch::CtrlCWatch(std::atomic<std::uint8_t>& abort) {
  g_abort = &abort;
  const sigset_t set = InterruptOnly();
  // Threads started from here on, the scan's decoding threads too, inherit
  // the block.
  blocked_ = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
  if (!blocked_) return;
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    // No thread to wait for Ctrl-C: it ends the program at once, as after
    // the scan.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    blocked_ = false;
  }
}

CtrlCWatch::~CtrlCWatch() {
  if (!blocked_) return;
  done_.store(true);
  watcher_.join();
  // A Ctrl-C that came after the watch's last look is taken now, and ends
  // the program as any later one does.
  std::signal(SIGINT, SIG_DFL);
  const sigset_t set = InterruptOnly();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void CtrlCWatch::Watch() {
  const sigset_t set = InterruptOnly();
  const timespec poll{0, 50 * 1000 * 1000};
  bool once = false;
  while (!done_.load()) {
    if (sigtimedwait(&set, nullptr, &poll) != SIGINT) continue;
    if (once) DieOfInterrupt();
    once = true;
    g_abort->store(1, std::memory_order_release);
  }
}

#endif
