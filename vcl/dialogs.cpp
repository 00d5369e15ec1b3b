/*
 * Lets the user pick a folder through the shell's browser and shows plain messages.
 * SelectDirectory turns the root into an item list and the option set into browser flags, and
 * passes a BrowseStart to BrowseCallback, which preselects the start folder and centres the dialog
 * once it is initialised. The choice comes back as an item list and reaches the caller's string
 * only if it converts to a path. Both entry points also work without an Application.
 */
#include "vcl/dialogs.h"

#include "vcl/forms.h"

PIDLIST_ABSOLUTE(WINAPI* BrowseForFolder)(LPBROWSEINFOW info) = &SHBrowseForFolderW;

namespace {

// Lives on SelectDirectory's stack and points at the caller's string. That holds because the
// browser call returns only after the dialog is closed, and the string is overwritten later still.
struct BrowseStart {
  const std::wstring* directory;
  HWND center_on;
};

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM, LPARAM data) {
  if (message != BFFM_INITIALIZED) return 0;
  const auto* start = reinterpret_cast<const BrowseStart*>(data);
  if (!start->directory->empty()) {
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE,
                 reinterpret_cast<LPARAM>(start->directory->c_str()));
  }
  // Centred on the work area of the main window's monitor.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(start->center_on, MONITOR_DEFAULTTOPRIMARY), &monitor);
  RECT box;
  GetWindowRect(dialog, &box);
  const LONG width = box.right - box.left, height = box.bottom - box.top;
  const RECT& work = monitor.rcWork;
  // Work area coordinates are those of the whole desktop, so the monitor's left edge is added: a
  // dialog 400 wide on a work area from 1920 to 3840 goes to 1920 + 760 = 2680.
  SetWindowPos(dialog, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

}  // namespace

UINT BrowseFlagsFor(TSelectDirExtOpts options) {
  auto has = [options](TSelectDirExtOpt option) { return (options & (1u << option)) != 0; };
  UINT flags = BIF_RETURNONLYFSDIRS;
  if (has(sdNewUI)) flags |= BIF_NEWDIALOGSTYLE;
  // The one option that works in reverse: sdNewFolder keeps a flag away. The set {sdNewFolder,
  // sdNewUI} is 1 + 8 = 9 and gives BIF_RETURNONLYFSDIRS and BIF_NEWDIALOGSTYLE alone.
  if (!has(sdNewFolder)) flags |= BIF_NONEWFOLDERBUTTON;
  if (has(sdShowEdit)) flags |= BIF_EDITBOX;
  if (has(sdShowShares)) flags |= BIF_SHAREABLE;
  if (has(sdShowFiles)) flags |= BIF_BROWSEINCLUDEFILES;
  if (has(sdValidateDir)) flags |= BIF_VALIDATE;
  return flags;
}

bool SelectDirectory(const std::wstring& caption, const std::wstring& root, std::wstring& directory,
                     TSelectDirExtOpts options, HWND parent) {
  PIDLIST_ABSOLUTE root_list = nullptr;
  // A root that cannot be parsed leaves the list null, which has the same effect as giving no
  // root.
  if (!root.empty()) SHParseDisplayName(root.c_str(), nullptr, &root_list, 0, nullptr);
  const HWND main_window = Application != nullptr && Application->MainForm() != nullptr
                               ? Application->MainForm()->Handle()
                               : nullptr;
  const HWND owner = parent != nullptr ? parent : main_window;
  // Centring prefers the main window even when another parent owns the dialog.
  BrowseStart start{&directory, main_window != nullptr ? main_window : owner};
  BROWSEINFOW info{};
  info.hwndOwner = owner;
  info.pidlRoot = root_list;
  info.lpszTitle = caption.c_str();
  info.ulFlags = BrowseFlagsFor(options);
  info.lpfn = &BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&start);

  // An empty card reader or CD drive must not raise "no disk" boxes.
  const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  PIDLIST_ABSOLUTE chosen = BrowseForFolder(&info);
  // The error mode belongs to the whole process, so it is put back as soon as the browser returns.
  SetErrorMode(previous_mode);
  if (root_list != nullptr) CoTaskMemFree(root_list);
  if (chosen == nullptr) return false;
  wchar_t path[MAX_PATH] = L"";
  // An item without a file-system path fails here; directory then keeps its old value. The list is
  // ours to free in both cases.
  const bool ok = SHGetPathFromIDListW(chosen, path) != FALSE;
  CoTaskMemFree(chosen);
  if (ok) directory = path;
  return ok;
}

void ShowMessage(const std::wstring& text) {
  const std::wstring caption = Application != nullptr ? Application->Title() : std::wstring();
  // A hook replaces the box entirely, so nothing waits for the user.
  if (Application != nullptr && Application->MessageBoxHook) {
    Application->MessageBoxHook(text, caption);
    return;
  }
  MessageBoxW(GetActiveWindow(), text.c_str(), caption.c_str(), MB_OK);
}
