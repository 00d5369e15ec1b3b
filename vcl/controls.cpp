/*
 * Ties each control object to a window and keeps the two in step. Setters store the value first
 * and forward it only when a window exists, so properties can be set before CreateHandle, which
 * then builds the window from them. A window property leads from an HWND back to its control; the
 * shared window procedure and the routing of child notifications rely on it. Containers create
 * their own window before their children's and then lay them out. WM_NCDESTROY undoes the tie,
 * whichever kind of window it is.
 */
#include "vcl/controls.h"

#include <commctrl.h>

#include <algorithm>

#include "vcl/forms.h"

namespace {

// The property's value is a TControl pointer exactly as Attach stored it, so readers must cast it
// back to TControl first and only then to a derived class.
const wchar_t kControlProperty[] = L"VelmoraControl";

}  // namespace

// Leaving the parent comes first, so that no later layout reaches a dying object. The property
// goes before DestroyWindow because that call sends messages at once: without a control found,
// WindowProcedure uses the default handling and makes no virtual call into parts already
// destroyed.
TControl::~TControl() {
  if (parent_ != nullptr) parent_->RemoveControl(this);
  if (handle_ != nullptr) {
    RemovePropW(handle_, kControlProperty);
    DestroyWindow(handle_);
  }
}

// The old list is left before the new one is joined, so a child is never in two lists. A null
// parent only takes it out. The child goes to the end of the new list, which also sets its place
// in the order of creation.
void TControl::SetParent(TWinControl* parent) {
  if (parent_ != nullptr) parent_->RemoveControl(this);
  parent_ = parent;
  if (parent_ != nullptr) parent_->InsertControl(this);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (handle_ != nullptr) {
    SetWindowPos(handle_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Needed for containers without a window, which get no WM_SIZE; AlignArea then works from the
  // width and height just stored.
  if (auto* container = dynamic_cast<TWinControl*>(this)) container->AlignControls();
}

void TControl::SetAlign(TAlign align) {
  align_ = align;
  if (parent_ != nullptr) parent_->AlignControls();
}

// SW_SHOWNA shows the window without activating it. The parent lays out again because hidden
// children take no space: the ones below move up, or down again on showing.
void TControl::SetVisible(bool visible) {
  visible_ = visible;
  if (handle_ != nullptr) ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE);
  if (parent_ != nullptr) parent_->AlignControls();
}

void TControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (handle_ != nullptr) EnableWindow(handle_, enabled ? TRUE : FALSE);
}

// Once there is a window its text is the one that counts, since the user may have edited it;
// caption_ can then be out of date.
std::wstring TControl::Caption() const {
  if (handle_ == nullptr) return caption_;
  const int length = GetWindowTextLengthW(handle_);
  // One character more for the terminating null, which GetWindowTextW writes but does not count.
  // "Next" needs a buffer of 5 and is cut back to 4.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(handle_, &text[0], length + 1)));
  return text;
}

void TControl::SetCaption(const std::wstring& caption) {
  caption_ = caption;
  if (handle_ != nullptr) SetWindowTextW(handle_, caption.c_str());
  // Called last, so a handler that reads Caption() already gets the new text.
  if (OnCaptionChange) OnCaptionChange(this);
}

HWND TControl::ParentHandle() const { return parent_ != nullptr ? parent_->Handle() : nullptr; }

void TControl::CreateHandle() {
  // A second call does nothing, so a window that exists is not replaced.
  if (handle_ != nullptr) return;
  DWORD style = WindowStyle();
  if (visible_) style |= WS_VISIBLE;
  if (!enabled_) style |= WS_DISABLED;
  // A child window cannot be created without its parent's handle, so the parent's window has to
  // exist by now. The last argument, this, is what WindowProcedure picks up in WM_NCCREATE.
  const HWND handle =
      CreateWindowExW(WindowExStyle(), WindowClass(), caption_.c_str(), style, left_, top_, width_,
                      height_, ParentHandle(), nullptr, GetModuleHandleW(nullptr), this);
  if (handle == nullptr) {
    throw Exception(L"Cannot create the window of " + Name + L" (error " +
                    std::to_wstring(GetLastError()) + L")");
  }
  // For the library's own classes WM_NCCREATE has already attached the control, and this repeats
  // the same values. For the system's classes it is the first link between window and object.
  Attach(handle);
  // A control made later lies above its earlier siblings, as the layout
  // expects (the device list sits over the first step's panel). The focus
  // order is the form's own and does not depend on this.
  if ((style & WS_CHILD) != 0) {
    SetWindowPos(handle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  ApplyFont();
  AfterCreate();
}

void TControl::Attach(HWND handle) {
  handle_ = handle;
  SetPropW(handle, kControlProperty, this);
  const auto procedure = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(handle, GWLP_WNDPROC));
  // The shared procedure deals with WM_NCDESTROY itself; a window with another procedure needs the
  // subclass to learn of its end.
  if (procedure != &TCustomControl::WindowProcedure) {
    SetWindowSubclass(handle, &TControl::SystemClassProcedure, 0,
                      reinterpret_cast<DWORD_PTR>(this));
  }
}

// With handle_ cleared, the setters only store values again, the destructor skips DestroyWindow,
// and CreateHandle could make a new window.
void TControl::Detach() {
  if (handle_ == nullptr) return;
  RemovePropW(handle_, kControlProperty);
  handle_ = nullptr;
}

LRESULT CALLBACK TControl::SystemClassProcedure(HWND handle, UINT message, WPARAM w, LPARAM l,
                                                UINT_PTR id, DWORD_PTR control) {
  if (message == WM_NCDESTROY) {
    // The subclass has to be removed before the window is gone. The message still travels on to
    // the system's own procedure below.
    RemoveWindowSubclass(handle, &TControl::SystemClassProcedure, id);
    reinterpret_cast<TControl*>(control)->Detach();
  }
  return DefSubclassProc(handle, message, w, l);
}

void TControl::ApplyFont() {
  if (handle_ != nullptr)
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle(Font)), TRUE);
}

void TControl::Click() {
  if (!OnClick) return;
  CallGuarded(this, [this] { OnClick(this); });
}

TControl* TControl::FromHandle(HWND handle) {
  return handle == nullptr ? nullptr : static_cast<TControl*>(GetPropW(handle, kControlProperty));
}

// A null brush makes RouteChildMessage report the message as unhandled, so the system's default
// colours apply.
HBRUSH TControl::ChildColors(HDC dc, TControl* child) {
  (void)dc;
  (void)child;
  return nullptr;
}

// Only forgets the pointer: the list does not own its children. A child that is not in it changes
// nothing.
void TWinControl::RemoveControl(TControl* child) {
  children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
}

// The container's window comes first because the children pass it as their parent. The layout
// waits until the end, when the client area is real and the children have windows to move.
void TWinControl::CreateHandle() {
  TControl::CreateHandle();
  for (TControl* child : children_) child->CreateHandle();
  AlignControls();
}

RECT TWinControl::AlignArea() const {
  RECT area{0, 0, width_, height_};
  if (handle_ != nullptr) GetClientRect(handle_, &area);
  return area;
}

// Hands out the area from the top. With a client area of 300 by 200 and top-aligned children 40
// and 30 high, these land at 0 and 40, and the client-aligned child gets the 130 left from 70
// down. Of several client-aligned children the last one counts. SetBounds lays out a child's own
// children but never calls its parent, so this does not run in circles.
void TWinControl::AlignControls() {
  RECT area = AlignArea();
  std::vector<TControl*> tops;
  TControl* client_aligned = nullptr;
  for (TControl* child : children_) {
    if (!child->Visible()) continue;
    if (child->Align() == alTop) tops.push_back(child);
    if (child->Align() == alClient) client_aligned = child;
  }
  // Stable, so children with equal top edges keep the order in which they were inserted.
  std::stable_sort(tops.begin(), tops.end(),
                   [](const TControl* a, const TControl* b) { return a->Top() < b->Top(); });
  for (TControl* child : tops) {
    child->SetBounds(area.left, area.top, area.right - area.left, child->Height());
    area.top += child->Height();
  }
  if (client_aligned != nullptr) {
    // When the top-aligned children overfill the area, such as reaching 70 in a height of 60, the
    // rest is 0 and not -10.
    client_aligned->SetBounds(area.left, area.top, area.right - area.left,
                              std::max<LONG>(0, area.bottom - area.top));
  }
}

const wchar_t* TCustomControl::RegisterClassOnce(const wchar_t* name, UINT class_style) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  // Derived classes call this whenever their class name is asked for, so a name already registered
  // returns at once. The style given at the first registration is the one that stays.
  if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &existing)) return name;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = class_style;
  window_class.lpfnWndProc = &TCustomControl::WindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
  window_class.lpszClassName = name;
  RegisterClassExW(&window_class);
  return name;
}

LRESULT CALLBACK TCustomControl::WindowProcedure(HWND handle, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    // CreateHandle passed the pointer as a TControl, so the void pointer has to go back through
    // that type before the step down to TCustomControl.
    auto* control = static_cast<TCustomControl*>(static_cast<TControl*>(create->lpCreateParams));
    control->Attach(handle);
  }
  auto* control = dynamic_cast<TCustomControl*>(TControl::FromHandle(handle));
  // Messages that arrive before WM_NCCREATE, or after the property is removed, have no control and
  // get the default handling.
  if (control == nullptr) return DefWindowProcW(handle, message, w, l);
  LRESULT result = 0;
  CallGuarded(control, [&] { result = control->WndProc(message, w, l); });
  if (message == WM_NCDESTROY) control->Detach();  // its handle may be reused
  return result;
}

// Children's notifications are tried first. WM_SIZE lays out the children and still goes on to the
// default procedure, as does everything not routed. Overrides should pass on what they don't
// handle, or routing and layout stop for that class.
LRESULT TCustomControl::WndProc(UINT message, WPARAM w, LPARAM l) {
  LRESULT result = 0;
  if (RouteChildMessage(message, w, l, &result)) return result;
  if (message == WM_SIZE) AlignControls();
  return DefWindowProcW(handle_, message, w, l);
}

bool TCustomControl::RouteChildMessage(UINT message, WPARAM w, LPARAM l, LRESULT* result) {
  switch (message) {
    case WM_COMMAND: {
      // For menus and accelerators l is 0, which finds no child and leaves the command to the
      // default handling.
      TControl* child = TControl::FromHandle(reinterpret_cast<HWND>(l));
      return child != nullptr && child->HandleCommand(HIWORD(w), LOWORD(w));
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(l);
      TControl* child = TControl::FromHandle(header->hwndFrom);
      return child != nullptr && child->HandleNotify(header, result);
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
      // For a menu, hwndItem holds a menu handle and not a window, so it must not be looked up.
      if (item->CtlType == ODT_MENU) return false;
      TControl* child = TControl::FromHandle(item->hwndItem);
      if (child == nullptr || !child->DrawItem(*item)) return false;
      *result = TRUE;
      return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX: {
      const HWND window = reinterpret_cast<HWND>(l);
      TControl* child = TControl::FromHandle(window);
      // A drop-down list's opened list is a window of the system's; its
      // owner is the list control.
      if (child == nullptr && message == WM_CTLCOLORLISTBOX) {
        child = TControl::FromHandle(GetParent(window));
      }
      if (child == nullptr) return false;
      const HBRUSH brush = ChildColors(reinterpret_cast<HDC>(w), child);
      if (brush == nullptr) return false;
      *result = reinterpret_cast<LRESULT>(brush);
      return true;
    }
    default:
      return false;
  }
}
