#pragma once
// Pages with tabs, a tool bar with text buttons, and a rich edit.

#include <string>
#include <vector>

#include "vcl/controls.h"
#include "vcl/extctrls.h"

class TPageControl;

// One page of a page control: a plain area for controls, shown while its tab
// is selected.
class TTabSheet : public TPanel {
 public:
  RECT AlignArea() const override { return TWinControl::AlignArea(); }

 protected:
  const wchar_t* WindowClass() const override;
  LRESULT WndProc(UINT message, WPARAM w, LPARAM l) override;
};

class TPageControl : public TWinControl {
 public:
  // The height the pages' client area must have; the tab row is sized so
  // that they get it, whatever the system's tab metrics (0: as it comes).
  int PageClientHeight = 0;
  int ActivePageIndex() const;
  void SetActivePageIndex(int index);
  bool HandleNotify(NMHDR* header, LRESULT* result) override;
  void AlignControls() override;

 protected:
  const wchar_t* WindowClass() const override;
  DWORD WindowStyle() const override;
  void AfterCreate() override;

 private:
  void ShowActivePage();
};

// A button of a tool bar: an item of the bar's window, not a window itself.
class TToolButton : public TObject {
 public:
  std::wstring Name;
  std::wstring Caption;
  TNotifyEvent OnClick;
};

class TToolBar : public TControl {
 public:
  ~TToolBar() override;
  int ButtonWidth = 70;
  int ButtonHeight = 19;
  bool List = true;
  bool ShowCaptions = true;
  std::vector<TToolButton*> Buttons;  // owned, in order
  bool HandleCommand(WORD code, WORD id) override;

 protected:
  const wchar_t* WindowClass() const override;
  DWORD WindowStyle() const override;
  void AfterCreate() override;
};

class TRichEdit : public TControl {
 public:
  bool ReadOnly = false;

 protected:
  const wchar_t* WindowClass() const override;
  DWORD WindowStyle() const override;
  DWORD WindowExStyle() const override { return WS_EX_CLIENTEDGE; }
};
