#pragma once
// The main form of this process driven as a user drives it: clicks arrive as
// messages, the drive is picked from the list as a user picks it, and the
// folder chooser's shell call answers with the folder given. The recovery
// tests and the demo run (demo_recovery.cpp) share it.
#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/MainVelmora.h"
#include "vcl/dialogs.h"

namespace window_driver {

inline std::wstring folder_to_choose;

// Stands in for the shell's folder browser: answers with folder_to_choose.
inline PIDLIST_ABSOLUTE WINAPI ChooseFolder(LPBROWSEINFOW) {
  PIDLIST_ABSOLUTE chosen = nullptr;
  SHParseDisplayName(folder_to_choose.c_str(), nullptr, &chosen, 0, nullptr);
  return chosen;
}

inline void Click(TControl* control) { SendMessageW(control->Handle(), BM_CLICK, 0, 0); }

// "reload", then the drive's entry picked as a user picks it. False when the
// list has no such drive.
inline bool PickDrive(const std::wstring& drive) {
  Click(Velmora->SpeedButton1);
  TComboBox* list = Velmora->ComboBoxDevices;
  for (int i = 0; i < list->Items.Count(); ++i) {
    if (list->Items.Strings(i) != drive) continue;
    SendMessageW(list->Handle(), CB_SETCURSEL, i, 0);
    SendMessageW(GetParent(list->Handle()), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(list->Handle()), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list->Handle()));
    return true;
  }
  return false;
}

// "choose directory", answered with `folder`. True when the form then shows
// it as the destination.
inline bool ChooseDestination(const std::filesystem::path& folder) {
  folder_to_choose = folder.wstring();
  const auto previous = BrowseForFolder;
  BrowseForFolder = &ChooseFolder;
  Click(Velmora->SpeedButton2);
  BrowseForFolder = previous;
  return Velmora->LabelDestDir->Caption() == folder.wstring();
}

// "start image recovery". The click returns once the copy has ended and the
// pause is over; the scan then runs in the worker.
inline void StartRecovery() { Click(Velmora->SpeedButtonDataBack); }

// Keeps the window alive until the worker has ended and its last log lines
// are shown. `meanwhile` runs on every pass, as a user's action would, before
// the waiting messages. False when the scan has not ended within `patience`.
inline bool WaitForScan(TApplication& application, std::chrono::seconds patience,
                        const std::function<void()>& meanwhile = nullptr) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (Velmora->IdThreadComponent1->Running()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (meanwhile) meanwhile();
    application.ProcessMessages();
    Sleep(1);
  }
  application.ProcessMessages();
  return true;
}

}  // namespace window_driver
