#pragma once
// The base of every control: a real window with a name, bounds, alignment,
// visibility, enabled state, caption and font. Containers lay out their
// aligned children: top-aligned ones stack downwards in the order of their
// top edges, and the client-aligned one takes what is left.

#include <windows.h>

#include <string>
#include <vector>

#include "vcl/graphics.h"
#include "vcl/system.h"

enum TAlign { alNone, alTop, alClient, alCustom };

class TWinControl;

class TControl : public TObject {
 public:
  TControl() = default;
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  std::wstring Name;
  TFont Font;
  TNotifyEvent OnClick;
  // After every SetCaption, on the thread that set it.
  TNotifyEvent OnCaptionChange;
  // Place in the keyboard focus order among its siblings; -1: after them.
  int TabOrder = -1;

  HWND Handle() const { return handle_; }
  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);  // before the window is created

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  virtual std::wstring Caption() const;
  virtual void SetCaption(const std::wstring& caption);

  // Creates the window (and those of the children), once the properties of
  // the form description are set.
  virtual void CreateHandle();

  // Runs OnClick behind the exception barrier.
  void Click();

  // The control that owns a window made by the class library, or nullptr.
  static TControl* FromHandle(HWND handle);

  // Notifications that a standard control sends to its parent, handed to the
  // child's object. Returns true when handled.
  virtual bool HandleCommand(WORD code, WORD id) {
    (void)code;
    (void)id;
    return false;
  }
  virtual bool HandleNotify(NMHDR* header, LRESULT* result) {
    (void)header;
    (void)result;
    return false;
  }
  // Paints an owner-drawn part of this control (a styled button, list entry,
  // ...), asked for by WM_DRAWITEM. Returns true when painted.
  virtual bool DrawItem(const DRAWITEMSTRUCT& item) {
    (void)item;
    return false;
  }
  // The brush for a child static or edit's background; nullptr: the default.
  virtual HBRUSH ChildColors(HDC dc, TControl* child);

 protected:
  // The window class and styles of this kind of control.
  virtual const wchar_t* WindowClass() const = 0;
  virtual DWORD WindowStyle() const { return WS_CHILD | WS_CLIPSIBLINGS; }
  virtual DWORD WindowExStyle() const { return 0; }
  virtual HWND ParentHandle() const;
  virtual void AfterCreate() {}
  void Attach(HWND handle);
  void ApplyFont();
  // Forgets the window once it is gone (WM_NCDESTROY), so no call reaches a
  // dead or reused handle.
  void Detach();

  HWND handle_ = nullptr;
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = alNone;
  bool visible_ = true;
  bool enabled_ = true;
  std::wstring caption_;

 private:
  // Windows of the system's classes (STATIC, EDIT, ...) are subclassed with
  // this, only to see their WM_NCDESTROY.
  static LRESULT CALLBACK SystemClassProcedure(HWND handle, UINT message, WPARAM w, LPARAM l,
                                               UINT_PTR id, DWORD_PTR control);
};

// A control that holds others and aligns them.
class TWinControl : public TControl {
 public:
  const std::vector<TControl*>& Controls() const { return children_; }
  void InsertControl(TControl* child) { children_.push_back(child); }
  void RemoveControl(TControl* child);
  void CreateHandle() override;

  // The area aligned children share, in client coordinates.
  virtual RECT AlignArea() const;
  virtual void AlignControls();

 private:
  std::vector<TControl*> children_;
};

// Our own window classes: one window procedure for all, which finds the
// control and keeps exceptions from unwinding through Windows.
class TCustomControl : public TWinControl {
 public:
  static LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM w, LPARAM l);

 protected:
  virtual LRESULT WndProc(UINT message, WPARAM w, LPARAM l);
  // Registers `name` once with the shared window procedure.
  static const wchar_t* RegisterClassOnce(const wchar_t* name, UINT class_style = 0);
  // Routes WM_COMMAND, WM_NOTIFY, WM_DRAWITEM and WM_CTLCOLOR* of child
  // controls.
  bool RouteChildMessage(UINT message, WPARAM w, LPARAM l, LRESULT* result);
};
