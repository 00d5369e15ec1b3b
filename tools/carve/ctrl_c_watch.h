#pragma once
// Ctrl-C while the scan runs: the first sets the abort flag, which the scan
// looks at before every step, and a second ends the program at once, for a
// read that hangs on a failing drive.
//
// On Linux no handler runs: SIGINT is blocked in every thread and one thread
// of the watch waits for it with sigtimedwait. A handler interrupts whichever
// thread the signal lands on, and under qemu-i386 the return from a handler
// on the scan's thread left its joins of the decoding threads failing
// (EDEADLK). On Windows the runtime calls the handler on a thread of its own.

#include <atomic>
#include <cstdint>
#include <thread>

class CtrlCWatch {
 public:
  explicit CtrlCWatch(std::atomic<std::uint8_t>& abort);
  // After it, Ctrl-C ends the program at once again.
  ~CtrlCWatch();
  CtrlCWatch(const CtrlCWatch&) = delete;
  CtrlCWatch& operator=(const CtrlCWatch&) = delete;

 private:
#ifndef _WIN32
  void Watch();
  std::atomic<bool> done_{false};
  bool blocked_ = false;
  std::thread watcher_;
#endif
};
