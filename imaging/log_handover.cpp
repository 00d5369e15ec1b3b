/*
 * Gathers posted log text under one mutex and lets a single queued Apply carry it to the memo.
 * Apply empties the batch under the lock but touches the memo after releasing it, so posting goes
 * on meanwhile. Whatever arrives then queues another Apply.
 */
#include "imaging/log_handover.h"

#include <utility>

#include "vcl/stdctrls.h"
#include "vcl/ui_thread.h"

std::shared_ptr<LogHandover> LogHandover::For(TMemo* memo) {
  std::shared_ptr<LogHandover> handover(new LogHandover(memo));
  handover->self_ = handover;
  return handover;
}

void LogHandover::Replace(std::wstring text) {
  std::lock_guard<std::mutex> lock(mutex_);
  replaced_ = true;
  replacement_ = std::move(text);
  added_.clear();
  ++posted_;
  QueueApplyLocked();
}

void LogHandover::Add(std::wstring line) {
  std::lock_guard<std::mutex> lock(mutex_);
  added_.push_back(std::move(line));
  ++posted_;
  QueueApplyLocked();
}

// Callers hold mutex_, which Apply takes too, so the queued work must not run inside this call.
void LogHandover::QueueApplyLocked() {
  if (queued_) return;  // the batch on its way takes this one along
  // The queued work keeps the hand-over alive after the worker has ended.
  queued_ = QueueToUiThread([handover = self_.lock()] { handover->Apply(); });
  if (!queued_) {  // the application is closing: nothing reaches the window
    replaced_ = false;
    added_.clear();
    // Dropped posts count as taken, or LinesAhead would stay above zero.
    taken_ = posted_;
  }
}

bool LogHandover::Showing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return applying_;
}

int LogHandover::LinesAhead() {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_ - taken_;
}

void LogHandover::Apply() {
  bool replaced;
  std::wstring text;
  std::vector<std::wstring> added;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replaced = replaced_;
    text = std::move(replacement_);
    added = std::move(added_);
    replaced_ = false;
    replacement_.clear();
    added_.clear();
    queued_ = false;
    applying_ = true;
    // After the first three posts taken_ becomes 3; two more make LinesAhead return 2.
    taken_ = posted_;
  }
  struct Applied {  // also when the memo throws
    LogHandover& handover;
    ~Applied() {
      std::lock_guard<std::mutex> lock(handover.mutex_);
      handover.applying_ = false;
    }
  } applied{*this};
  // Without a replace, the batch continues what the memo already shows.
  if (!replaced) text = memo_->Lines.Text();
  for (const std::wstring& line : added) text = TMemoLines::WithLineAdded(text, line);
  memo_->Lines.SetText(text);
}
