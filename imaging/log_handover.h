#pragma once
// The progress log's lines on their way from the scan's worker thread to the
// memo. The worker posts each replace and add here and never waits; the UI
// thread applies, in one go, everything posted since it last looked. A
// replace wipes what came before it, so only the resulting text reaches the
// memo: one change of its text per batch instead of one per line. Under Wine
// a memo's change of text costs about 10 ms (its scroll bar is laid out
// anew), which is more than a picture's scan and write.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TMemo;

class LogHandover {
 public:
  // Both on the worker thread.
  static std::shared_ptr<LogHandover> For(TMemo* memo);
  void Replace(std::wstring text);
  void Add(std::wstring line);
  // How many lines were posted that the UI thread has not yet taken.
  int LinesAhead();
  // True while the UI thread is showing a batch.
  bool Showing();

 private:
  explicit LogHandover(TMemo* memo) : memo_(memo) {}
  void QueueApplyLocked();
  void Apply();  // on the UI thread

  TMemo* memo_;
  std::weak_ptr<LogHandover> self_;
  std::mutex mutex_;
  bool replaced_ = false;          // a replace since the last batch
  std::wstring replacement_;       // its text, when replaced_
  std::vector<std::wstring> added_;  // lines added after it (or after the memo's text)
  bool queued_ = false;            // an Apply is on its way to the UI thread
  bool applying_ = false;          // the UI thread is in Apply
  int posted_ = 0;                 // lines posted, and taken by the UI thread
  int taken_ = 0;
};
