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
  // Under a visual style the tab row and the frame round the pages are
  // painted here; the system's tab control does all else.
  static LRESULT CALLBACK StyledTabs(HWND window, UINT message, WPARAM w, LPARAM l,
                                     UINT_PTR id, DWORD_PTR control);
  void PaintTabs(HDC dc);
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
  // Under a visual style the buttons are drawn in the style's colours.
  bool HandleNotify(NMHDR* header, LRESULT* result) override;

 protected:
  const wchar_t* WindowClass() const override;
  DWORD WindowStyle() const override;
  void AfterCreate() override;
};

class TRichEdit;

// A rich edit's text as lines: given by the form description, or replaced
// whole by what a file holds.
class TRichEditLines {
 public:
  explicit TRichEditLines(TRichEdit& owner) : owner_(owner) {}
  // The text becomes these lines, a line break between each two.
  void SetStrings(const std::vector<std::wstring>& lines);
  // Replaces all text and formatting by the file's content, once the window
  // exists: as rich text, or, when the control refuses that, as plain text
  // in the encoding its first bytes tell (ANSI without a byte-order mark).
  // While it is read others may read the file but not write it. Throws
  // Exception "Cannot open file \"FULL PATH\". SYSTEM TEXT" when it cannot be
  // opened (the control keeps its text), "Failed to Load Stream" when the
  // control takes it in neither form.
  void LoadFromFile(const std::wstring& file_name);

 private:
  TRichEdit& owner_;
};

class TRichEdit : public TControl {
 public:
  TRichEdit() : Lines(*this) {}
  bool ReadOnly = false;
  TRichEditLines Lines;

 protected:
  const wchar_t* WindowClass() const override;
  DWORD WindowStyle() const override;
  DWORD WindowExStyle() const override { return WS_EX_CLIENTEDGE; }
};
