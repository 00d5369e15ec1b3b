#pragma once
// The folder chooser over the shell's folder browser.

#include <shlobj.h>
#include <windows.h>

#include <string>

// The chooser's options, in this order; each adds or removes one flag of the
// browser.
enum TSelectDirExtOpt {
  sdNewFolder,
  sdShowEdit,
  sdShowShares,
  sdNewUI,
  sdShowFiles,
  sdValidateDir
};
using TSelectDirExtOpts = unsigned;  // a set: bit (1 << option)
constexpr TSelectDirExtOpts Options(std::initializer_list<TSelectDirExtOpt> options) {
  TSelectDirExtOpts set = 0;
  for (TSelectDirExtOpt option : options) set |= 1u << option;
  return set;
}

// The browser's flags for a set of options: only file-system folders, and
// no "new folder" button unless asked for.
UINT BrowseFlagsFor(TSelectDirExtOpts options);

// Lets the user pick a folder. `directory` is the start folder (nothing is
// preselected when empty) and receives the choice. Modal to the program's
// windows, centred on the main window's monitor; drives without a medium
// raise no system error box meanwhile. Returns true when the user confirmed
// a folder.
bool SelectDirectory(const std::wstring& caption, const std::wstring& root, std::wstring& directory,
                     TSelectDirExtOpts options, HWND parent);

// The shell call, replaceable by tests.
extern PIDLIST_ABSOLUTE(WINAPI* BrowseForFolder)(LPBROWSEINFOW info);

// A modal message box with the text, the application title as its caption
// and one OK button, owned by the active window.
void ShowMessage(const std::wstring& text);
