#include "vcl/ui_thread.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "vcl/forms.h"

namespace {

constexpr UINT kRunQueued = WM_APP + 1;

struct Handover {
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<std::function<void()>> queue;
  bool closing = false;
  UiThreadCallCounts calls;
  HWND window = nullptr;
  DWORD ui_thread = 0;
};

Handover& State() {
  static Handover state;
  return state;
}

LRESULT CALLBACK HandoverProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kRunQueued) {
    UiThreadRunQueued();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// One call of RunOnUiThread, shared by the worker and the UI thread. Its
// stage changes only under the hand-over's lock: a worker gives up only a
// call that the UI thread has not begun, so the work never runs after (or
// while) its worker has left.
struct Call {
  enum class Stage { kQueued, kRunning, kDone, kGivenUp };
  std::function<void()> work;
  Stage stage = Stage::kQueued;
};

}  // namespace

void UiThreadInitialize() {
  Handover& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.closing = false;  // open again for a new run of the application
  }
  if (state.window != nullptr) return;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &HandoverProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VelmoraUiHandover";
  RegisterClassW(&window_class);
  state.window = CreateWindowW(L"VelmoraUiHandover", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  state.ui_thread = GetCurrentThreadId();
}

bool QueueToUiThread(std::function<void()> work) {
  Handover& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.closing || state.window == nullptr) return false;
    state.queue.push_back(std::move(work));
  }
  PostMessageW(state.window, kRunQueued, 0, 0);
  return true;
}

bool RunOnUiThread(const std::function<void()>& work, const std::function<bool()>& give_up) {
  Handover& state = State();
  if (GetCurrentThreadId() == state.ui_thread) {
    work();
    return true;
  }
  using Stage = Call::Stage;
  auto call = std::make_shared<Call>();
  call->work = work;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.calls.asked;
  }
  const bool queued = QueueToUiThread([call, &state] {
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (call->stage == Stage::kGivenUp) return;
      call->stage = Stage::kRunning;
      ++state.calls.settled;
    }
    struct Finish {  // also when the work throws
      const std::shared_ptr<Call>& call;
      Handover& state;
      ~Finish() {
        std::lock_guard<std::mutex> lock(state.mutex);
        call->stage = Stage::kDone;
        state.finished.notify_all();
      }
    } finish{call, state};
    call->work();
  });
  std::unique_lock<std::mutex> lock(state.mutex);
  if (!queued) {
    ++state.calls.settled;
    return false;
  }
  state.finished.wait(lock, [&] {
    if (call->stage == Stage::kDone) return true;
    if (call->stage == Stage::kQueued && (state.closing || (give_up && give_up()))) {
      call->stage = Stage::kGivenUp;
      ++state.calls.settled;
      return true;
    }
    return false;  // begun: it ends soon, on the UI thread
  });
  return call->stage == Stage::kDone;
}

void WakeWaitingWorkers() {
  Handover& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.finished.notify_all();
}

void UiThreadShutdown() {
  Handover& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.closing = true;
  state.queue.clear();
  state.finished.notify_all();
}

void UiThreadRunQueued() {
  Handover& state = State();
  // Only what is queued now: work that a busy worker queues meanwhile comes
  // with its own message, so the window's other messages get their turn.
  std::size_t left;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    left = state.queue.size();
  }
  for (; left > 0; --left) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.queue.empty() || state.closing) return;
      work = std::move(state.queue.front());
      state.queue.pop_front();
    }
    CallGuarded(nullptr, work);
  }
}

UiThreadCallCounts UiThreadCalls() {
  Handover& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.calls;
}

void UiThreadText::Publish(std::wstring text) {
  Handover& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  text_ = std::move(text);
}

bool UiThreadText::Read(std::wstring* text) const {
  Handover& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.closing) return false;
  *text = text_;
  return true;
}
