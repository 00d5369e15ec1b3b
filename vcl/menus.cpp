/*
 * Builds the menu bar from its items and, under a visual style, measures and draws them. Handle
 * numbers the items in list order and ItemForCommand turns such a number back into a list
 * position, so Items must not change once the handle exists. Each entry also carries its TMenuItem
 * pointer as item data, from which MeasureItem and DrawItem take the caption.
 */
#include "vcl/menus.h"

#include "vcl/forms.h"
#include "vcl/style_format.h"

namespace {

// The system's font for menus, made once.
HFONT MenuFont() {
  static const HFONT font = [] {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return CreateFontIndirectW(&metrics.lfMenuFont);
  }();
  return font;
}

}  // namespace

void TMenuItem::Click() {
  if (!OnClick) return;
  // An exception from the handler ends in the application's HandleException, with this item as the
  // sender.
  CallGuarded(this, [this] { OnClick(this); });
}

TMainMenu::~TMainMenu() {
  for (TMenuItem* item : Items) delete item;
}

HMENU TMainMenu::Handle() {
  if (handle_ != nullptr) return handle_;
  handle_ = CreateMenu();
  WORD id = kFirstCommand;
  for (TMenuItem* item : Items) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE | MIIM_DATA;
    // Decided once, when the bar is built: later calls return the same handle with the same item
    // type.
    info.fType = StyleActive() ? MFT_OWNERDRAW : MFT_STRING;
    info.wID = id++;
    info.dwItemData = reinterpret_cast<ULONG_PTR>(item);
    info.dwTypeData = const_cast<wchar_t*>(item->Caption.c_str());
    // Inserting by position at the current count appends, which keeps the ids in step with the
    // indexes in Items.
    InsertMenuItemW(handle_, GetMenuItemCount(handle_), TRUE, &info);
  }
  if (StyleActive()) {
    MENUINFO bar{};
    bar.cbSize = sizeof bar;
    bar.fMask = MIM_BACKGROUND;
    bar.hbrBack = SolidBrush(StyledColor(&TStylePalette::window_background, clBtnFace));
    SetMenuInfo(handle_, &bar);
  }
  return handle_;
}

TMenuItem* TMainMenu::ItemForCommand(WORD id) const {
  // With three items the valid ids are 100 to 102: 101 gives Items[1], 103 gives nullptr. Testing
  // the lower bound keeps the subtraction below from going negative.
  if (id < kFirstCommand || id >= kFirstCommand + Items.size()) return nullptr;
  return Items[id - kFirstCommand];
}

bool TMainMenu::MeasureItem(MEASUREITEMSTRUCT* item) const {
  if (item->CtlType != ODT_MENU) return false;
  const auto* entry = reinterpret_cast<const TMenuItem*>(item->itemData);
  const HDC dc = GetDC(nullptr);
  // Measured in the font DrawItem uses, so that the width suits the caption as drawn.
  const HGDIOBJ previous = SelectObject(dc, MenuFont());
  SIZE text{};
  GetTextExtentPoint32W(dc, entry->Caption.c_str(), static_cast<int>(entry->Caption.size()), &text);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  item->itemWidth = static_cast<UINT>(text.cx + 12);
  item->itemHeight = static_cast<UINT>(GetSystemMetrics(SM_CYMENU));
  return true;
}

bool TMainMenu::DrawItem(const DRAWITEMSTRUCT& item) const {
  if (item.CtlType != ODT_MENU) return false;
  const auto* entry = reinterpret_cast<const TMenuItem*>(item.itemData);
  const COLORREF bar_color = StyledColor(&TStylePalette::window_background, clBtnFace);
  const HWND window = WindowFromDC(item.hDC);
  MENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  RECT frame;
  // The bar's own background, where the system does not take it from the
  // menu, is laid down with the first item, before any item is drawn on it.
  if (item.itemID == kFirstCommand && window != nullptr &&
      GetMenuBarInfo(window, OBJID_MENU, 0, &bar) && GetWindowRect(window, &frame)) {
    // GetMenuBarInfo answers in screen coordinates, while the DC counts from the window's corner:
    // a bar at 208 in a window at 200 starts at 8.
    OffsetRect(&bar.rcBar, -frame.left, -frame.top);
    FillRect(item.hDC, &bar.rcBar, SolidBrush(bar_color));
  }
  const bool picked = (item.itemState & (ODS_SELECTED | ODS_HOTLIGHT)) != 0;
  PaintFace(item.hDC, item.rcItem,
            picked ? StyledColor(&TStylePalette::selection_background, clBtnFace) : bar_color,
            false, entry->Caption,
            StyledColor(picked ? &TStylePalette::selection_text : &TStylePalette::label_text,
                        clWindowText),
            MenuFont());
  return true;
}
