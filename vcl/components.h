#pragma once
// The two non-visual components the form holds: the computer's folders, and
// a worker thread that runs one handler.

#include <atomic>
#include <string>
#include <thread>

#include "vcl/system.h"

// The user's folders. Temp is read afresh on every call.
class TComputerFolders {
 public:
  // TEMP when both TMP and TEMP are set and not empty, otherwise the current
  // directory; in its long form where one can be had; no trailing backslash.
  std::wstring Temp() const;
};

class TJvComputerInfoEx : public TObject {
 public:
  std::wstring Name;
  TComputerFolders Folders;
  TNotifyEvent OnDeviceAdded;
};

// The folder rule on plain values, so it can be checked without touching
// the environment: `tmp` and `temp` as the variables hold them (empty when
// unset), `current` the current directory, `long_form` what the system
// gives as the long form of a path (or the path itself where it has none).
std::wstring TempFolderRule(const std::wstring& tmp, const std::wstring& temp,
                            const std::wstring& current,
                            std::wstring (*long_form)(const std::wstring&));

// Start runs OnRun once on a new thread; Terminate, called from the handler
// itself, marks the thread to end when the handler returns.
class TIdThreadComponent : public TObject {
 public:
  ~TIdThreadComponent() override;
  std::wstring Name;
  TNotifyEvent OnRun;

  void Start();
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // True while the handler runs.
  bool Running() const { return running_; }
  // Waits until the handler has returned, at most `milliseconds`; true when
  // it has (or never ran).
  bool WaitFor(unsigned milliseconds) const;

 private:
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> running_{false};
};
