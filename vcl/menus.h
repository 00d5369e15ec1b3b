#pragma once
// The menu bar. An item without a submenu is a command on the bar itself.

#include <windows.h>

#include <string>
#include <vector>

#include "vcl/system.h"

class TMenuItem : public TObject {
 public:
  std::wstring Name;
  std::wstring Caption;
  TNotifyEvent OnClick;
  void Click();
};

class TMainMenu : public TObject {
 public:
  ~TMainMenu() override;
  std::wstring Name;
  std::vector<TMenuItem*> Items;  // owned, in order

  // The menu bar's handle, made on first use; the window it is set on
  // destroys it.
  HMENU Handle();
  // The item behind a WM_COMMAND from the menu, or nullptr.
  TMenuItem* ItemForCommand(WORD id) const;

  // Under a visual style the bar is drawn in the style's colours: its items
  // are owner-drawn (they keep their texts for the system), and the window
  // that holds the bar passes these on.
  bool MeasureItem(MEASUREITEMSTRUCT* item) const;
  bool DrawItem(const DRAWITEMSTRUCT& item) const;

  static constexpr WORD kFirstCommand = 100;

 private:
  HMENU handle_ = nullptr;
};
