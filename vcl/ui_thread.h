#pragma once
// Handing work from a worker thread to the UI thread. Queued work runs on
// the UI thread in the order it was queued; the worker does not wait for it.
// A worker that needs an answer waits for it, but gives up as soon as the
// application is closing or its own reason to give up holds, so neither a
// close nor a stop can deadlock with a worker.

#include <functional>
#include <string>

// Sets up the hidden window that receives queued work and opens the
// hand-over; on the UI thread, before any worker starts.
void UiThreadInitialize();

// Queues `work` to run on the UI thread. Returns false (and drops it) once
// the application is closing.
bool QueueToUiThread(std::function<void()> work);

// Runs `work` on the UI thread and waits for it to finish. Returns false,
// and `work` never runs, when the application is closing or `give_up` holds
// before the UI thread has begun it. `give_up` is asked again whenever
// WakeWaitingWorkers is called. On the UI thread itself `work` runs at once.
bool RunOnUiThread(const std::function<void()>& work,
                   const std::function<bool()>& give_up = nullptr);

// Has every waiting worker ask its `give_up` again: for the one who just
// made it true (a stop request, say).
void WakeWaitingWorkers();

// Marks the application as closing: waiting workers are released, further
// work is dropped. Called on the UI thread when the main window is
// destroyed, and again before the forms are.
void UiThreadShutdown();

// Runs the work items queued so far, in order (the message loop does this
// too); items queued while they run are left for the next call.
void UiThreadRunQueued();

// The calls of RunOnUiThread from workers so far: asked, and settled (begun
// by the UI thread, or given up). A worker waits for an answer while
// asked > settled.
struct UiThreadCallCounts {
  int asked = 0;
  int settled = 0;
};
UiThreadCallCounts UiThreadCalls();

// A text that the UI thread publishes and any thread reads at once, without
// a round trip through the message loop. A read fails once the application
// is closing, as RunOnUiThread does.
class UiThreadText {
 public:
  void Publish(std::wstring text);
  bool Read(std::wstring* text) const;

 private:
  std::wstring text_;  // guarded by the hand-over's lock
};
