/*
 * Loads a visual style from the program's resources and holds it as the active look in one
 * ActiveStyle that the static methods share. TrySetStyle derives the resource name, parses into a
 * local and touches the shared state only on success; on failure it logs the reason and can show a
 * message box, which a hook on the thread alters. ActivePalette and ActiveStyleName give out
 * addresses inside that state, so what a caller holds changes with the next style.
 */
#include "vcl/style_manager.h"

#include <cwctype>
#include <string_view>

#include "winapi/text_conversion.h"

namespace {

const wchar_t kStyleResourceType[] = L"VCLSTYLE";

struct ActiveStyle {
  bool styled = false;
  TStylePalette palette = {};
  std::wstring name;
};

// Built on the first call, so it is ready even for code that runs before main.
ActiveStyle& Active() {
  static ActiveStyle active;
  return active;
}

// The style in the resource `resource_name` of this program, or false with the
// reason in *error.
bool LoadStyleResource(const std::wstring& resource_name, TStyleFile* style, std::string* error) {
  if (resource_name.empty()) {
    *error = "no resource name";
    return false;
  }
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, resource_name.c_str(), kStyleResourceType);
  if (found == nullptr) {
    *error = "no such resource";
    return false;
  }
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    *error = "the resource cannot be loaded";
    return false;
  }
  // A resource has no closing null, so its size sets the end. Its memory stays with the module and
  // needs no release.
  const std::string_view text(static_cast<const char*>(data), SizeofResource(module, found));
  return ParseStyle(text, style, error);
}

// The message box of a failed TrySetStyle, whose one button says "&Close"
// instead of OK. A CBT hook on this thread catches the box as it is created
// and subclasses it; when the box has set up its controls (WM_INITDIALOG) the
// button is renamed, before the box first shows.
thread_local HHOOK t_box_hook = nullptr;
// Null means that no box has been caught yet; afterwards it is the box's own procedure, which
// BoxWithCloseButton must call.
thread_local WNDPROC t_box_procedure = nullptr;

LRESULT CALLBACK BoxWithCloseButton(HWND box, UINT message, WPARAM wparam, LPARAM lparam) {
  // The box handles the message first, so nothing it does on WM_INITDIALOG can undo the new button
  // text.
  const LRESULT result = CallWindowProcW(t_box_procedure, box, message, wparam, lparam);
  if (message == WM_INITDIALOG) SetDlgItemTextW(box, IDOK, L"&Close");
  return result;
}

LRESULT CALLBACK CatchTheBox(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND && t_box_procedure == nullptr) {
    HWND window = reinterpret_cast<HWND>(wparam);
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, 16);
    // "#32770" is the Windows class of dialogs, message boxes included; other windows created
    // meanwhile pass untouched.
    if (std::wstring_view(class_name) == L"#32770") {
      t_box_procedure = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BoxWithCloseButton)));
    }
  }
  return CallNextHookEx(t_box_hook, code, wparam, lparam);
}

void ShowStyleNotFound(const std::wstring& name) {
  const std::wstring text = L"Style '" + name + L"' not found";
  t_box_procedure = nullptr;
  // Limited to this thread. If the hook cannot be set, the box still appears, with its usual OK.
  t_box_hook = SetWindowsHookExW(WH_CBT, CatchTheBox, nullptr, GetCurrentThreadId());
  MessageBoxW(GetActiveWindow(), text.c_str(), L"Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
  // MessageBoxW returns only once the box is closed, so the saved procedure is no longer needed
  // and can be cleared.
  if (t_box_hook != nullptr) UnhookWindowsHookEx(t_box_hook);
  t_box_hook = nullptr;
  t_box_procedure = nullptr;
}

}  // namespace

std::wstring TStyleManager::ResourceName(const std::wstring& name) {
  std::wstring resource;
  for (wchar_t c : name) {
    if (!std::iswspace(static_cast<std::wint_t>(c))) resource += c;
  }
  // A name of nothing but blanks ends up empty here, and LoadStyleResource refuses it.
  if (!resource.empty()) {
    CharUpperBuffW(&resource[0], static_cast<DWORD>(resource.size()));
  }
  return resource;
}

bool TStyleManager::TrySetStyle(const std::wstring& name, bool show_error_dialog) {
  TStyleFile style = {};
  std::string error;
  if (!LoadStyleResource(ResourceName(name), &style, &error)) {
    const std::wstring detail =
        L"TStyleManager: style '" + name + L"': " + WideFromUtf8(error) + L"\n";
    // The exact reason, such as a bad line, goes only to the debugger; the box gives just the
    // name.
    OutputDebugStringW(detail.c_str());
    if (show_error_dialog) ShowStyleNotFound(name);
    return false;
  }
  ActiveStyle& active = Active();
  active.styled = true;
  active.palette = style.palette;
  active.name = WideFromUtf8(style.name);
  return true;
}

// Also clears palette and name. A pointer from ActivePalette then sees zeroed colours, so ask
// again for each painting.
void TStyleManager::UseSystemStyle() { Active() = ActiveStyle(); }

const TStylePalette* TStyleManager::ActivePalette() {
  const ActiveStyle& active = Active();
  return active.styled ? &active.palette : nullptr;
}

const std::wstring& TStyleManager::ActiveStyleName() { return Active().name; }
