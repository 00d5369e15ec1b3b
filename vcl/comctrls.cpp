/*
 * Puts the system's tab control, tool bar and rich edit behind control classes. AfterCreate hands
 * the pages or buttons to the new window in list order, and that order is the only link
 * afterwards: a tab has its page's index, a button the command id one above its index. Under a
 * visual style the tabs are painted through a window subclass and the buttons through custom draw,
 * while the system's controls keep the layout and the selection.
 */
#include "vcl/comctrls.h"

#include <commctrl.h>

#include "vcl/forms.h"
#include "vcl/style_format.h"

const wchar_t* TTabSheet::WindowClass() const { return RegisterClassOnce(L"TTabSheet"); }

LRESULT TTabSheet::WndProc(UINT message, WPARAM w, LPARAM l) {
  if (message == WM_ERASEBKGND) {  // a page has no frame of its own
    RECT area;
    GetClientRect(handle_, &area);
    FillRect(reinterpret_cast<HDC>(w), &area, SolidBrush(Background()));
    return 1;
  }
  return TPanel::WndProc(message, w, l);
}

const wchar_t* TPageControl::WindowClass() const { return WC_TABCONTROLW; }

// PaintTabs fills the whole client area; clipping the children keeps that fill off the pages.
DWORD TPageControl::WindowStyle() const { return TControl::WindowStyle() | WS_CLIPCHILDREN; }

void TPageControl::AfterCreate() {
  int index = 0;
  for (TControl* page : Controls()) {
    // The item takes a pointer to writable text, so a copy is passed, which lives until the
    // message has returned.
    std::wstring caption = page->Caption();
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = &caption[0];
    SendMessageW(handle_, TCM_INSERTITEMW, static_cast<WPARAM>(index++),
                 reinterpret_cast<LPARAM>(&item));
  }
  // Lets the dialog keyboard handling step into the pages, so that the Tab key reaches the
  // controls on them.
  SetWindowLongPtrW(handle_, GWL_EXSTYLE,
                    GetWindowLongPtrW(handle_, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  // The object travels as the subclass's reference data, from which StyledTabs gets it back.
  if (StyleActive()) SetWindowSubclass(handle_, &TPageControl::StyledTabs, 1,
                                       reinterpret_cast<DWORD_PTR>(this));
  RECT tab;
  // The message fails when there are no tabs; `tab` is then unset and must not be used.
  if (PageClientHeight > 0 &&
      SendMessageW(handle_, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab))) {
    RECT area;
    GetClientRect(handle_, &area);
    SendMessageW(handle_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    // What the pages have too much goes to the tab row: with 305 pixels where 300 are wanted, the
    // tabs grow by 5. A negative surplus makes them lower.
    const int surplus = (area.bottom - area.top) - PageClientHeight;
    SendMessageW(handle_, TCM_SETITEMSIZE, 0,
                 MAKELPARAM(tab.right - tab.left, tab.bottom - tab.top + surplus));
  }
  // Comes after the tab size is set, since the pages are placed in the area that the tab row
  // leaves.
  AlignControls();
}

LRESULT CALLBACK TPageControl::StyledTabs(HWND window, UINT message, WPARAM w, LPARAM l,
                                          UINT_PTR id, DWORD_PTR control) {
  auto* pages = reinterpret_cast<TPageControl*>(control);
  bool painted = false;  // the tabs answered the message themselves
  LRESULT result = 0;
  CallGuarded(pages, [&] {
    switch (message) {
      case WM_ERASEBKGND:
        painted = true;
        result = 1;  // all of it is painted below
        break;
      case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint also validates the window's update region; without it WM_PAINT would keep
        // coming.
        const HDC dc = BeginPaint(window, &paint);
        pages->PaintTabs(dc);
        EndPaint(window, &paint);
        painted = true;
        break;
      }
      // The caller supplies the device context in `w`, so there is no BeginPaint here.
      case WM_PRINTCLIENT:
        pages->PaintTabs(reinterpret_cast<HDC>(w));
        painted = true;
        break;
      // The window's last message: the subclass takes itself off, and as `painted` stays false the
      // message still goes on down the chain.
      case WM_NCDESTROY:
        RemoveWindowSubclass(window, &TPageControl::StyledTabs, id);
        break;
      default:
        break;
    }
  });
  return painted ? result : DefSubclassProc(window, message, w, l);
}

void TPageControl::PaintTabs(HDC dc) {
  RECT client;
  GetClientRect(handle_, &client);
  FillRect(dc, &client, SolidBrush(StyledColor(&TStylePalette::window_background, clBtnFace)));
  RECT frame = client;  // round the pages' area
  SendMessageW(handle_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&frame));
  // AlignControls gives the pages exactly the adjusted area, so the border is put one pixel
  // outside it, where no page covers it.
  InflateRect(&frame, 1, 1);
  const HBRUSH border = SolidBrush(StyledColor(&TStylePalette::border, clBtnFace));
  FillRect(dc, &frame, SolidBrush(StyledColor(&TStylePalette::panel_background, clBtnFace)));
  FrameRect(dc, &frame, border);

  const int active = ActivePageIndex();
  const COLORREF ink = StyledColor(&TStylePalette::tab_text, clWindowText);
  int index = 0;
  for (TControl* page : Controls()) {
    RECT tab;
    if (!SendMessageW(handle_, TCM_GETITEMRECT, static_cast<WPARAM>(index),
                      reinterpret_cast<LPARAM>(&tab))) {
      break;
    }
    if (index == active) {
      // The active tab stands out a little and opens into its page.
      InflateRect(&tab, 2, 0);
      tab.top -= 2;
      // With frame.top at 24 the tab ends at 25 and so covers row 24, the frame's upper line.
      // `opening` then fills that row with the tab's colour between its side borders, which joins
      // tab and page.
      tab.bottom = frame.top + 1;
      const COLORREF face = StyledColor(&TStylePalette::tab_active, clBtnFace);
      PaintFace(dc, tab, face, true, page->Caption(), ink, FontHandle(Font));
      RECT opening{tab.left + 1, tab.bottom - 1, tab.right - 1, tab.bottom};
      FillRect(dc, &opening, SolidBrush(face));
    } else {
      // Ends right above the frame's upper line, which stays visible under an inactive tab.
      tab.bottom = frame.top;
      PaintFace(dc, tab, StyledColor(&TStylePalette::tab_inactive, clBtnFace), true,
                page->Caption(), ink, FontHandle(Font));
    }
    ++index;
  }
}

int TPageControl::ActivePageIndex() const {
  // Before the window exists the first page counts as active. With no tab selected the control
  // answers -1, which matches no page.
  return handle_ == nullptr ? 0 : static_cast<int>(SendMessageW(handle_, TCM_GETCURSEL, 0, 0));
}

void TPageControl::SetActivePageIndex(int index) {
  // The control sends no TCN_SELCHANGE for a selection set by message, so the pages are switched
  // here.
  SendMessageW(handle_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  ShowActivePage();
}

void TPageControl::AlignControls() {
  // Nothing is lost by leaving early: AfterCreate calls this again once the window exists.
  if (handle_ == nullptr) return;
  RECT area;
  GetClientRect(handle_, &area);
  SendMessageW(handle_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  // Hidden pages get the same bounds too, so switching tabs needs no new layout.
  for (TControl* page : Controls()) {
    page->SetBounds(area.left, area.top, area.right - area.left, area.bottom - area.top);
  }
  ShowActivePage();
}

void TPageControl::ShowActivePage() {
  const int active = ActivePageIndex();
  int index = 0;
  for (TControl* page : Controls()) {
    // A page without a window is passed over but still counted, which keeps `index` in step with
    // the tabs.
    if (page->Handle() != nullptr) ShowWindow(page->Handle(), index == active ? SW_SHOW : SW_HIDE);
    ++index;
  }
}

bool TPageControl::HandleNotify(NMHDR* header, LRESULT* result) {
  // This notice comes after the selection has changed, so ActivePageIndex already gives the new
  // tab.
  if (header->code != static_cast<UINT>(TCN_SELCHANGE)) return false;
  ShowActivePage();
  *result = 0;
  return true;
}

TToolBar::~TToolBar() {
  for (TToolButton* button : Buttons) delete button;
}

const wchar_t* TToolBar::WindowClass() const { return TOOLBARCLASSNAMEW; }

DWORD TToolBar::WindowStyle() const {
  // The CCS_ styles stop the bar from sizing itself and moving to an edge of its parent.
  return TControl::WindowStyle() | TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN |
         (List ? TBSTYLE_LIST : 0);
}

void TToolBar::AfterCreate() {
  // The control must know the structure's size before a button is added, and the bitmap size must
  // be set before that too.
  SendMessageW(handle_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(handle_, TB_SETBITMAPSIZE, 0, MAKELPARAM(0, 0));
  int id = 1;
  for (TToolButton* button : Buttons) {
    TBBUTTON item{};
    item.iBitmap = I_IMAGENONE;
    item.idCommand = id++;
    item.fsState = TBSTATE_ENABLED;
    item.fsStyle = BTNS_BUTTON | BTNS_SHOWTEXT;
    item.iString = ShowCaptions ? reinterpret_cast<INT_PTR>(button->Caption.c_str()) : 0;
    SendMessageW(handle_, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&item));
  }
  SendMessageW(handle_, TB_SETBUTTONSIZE, 0, MAKELPARAM(ButtonWidth, ButtonHeight));
  // Equal least and greatest widths give every button the same width, however long its caption.
  SendMessageW(handle_, TB_SETBUTTONWIDTH, 0, MAKELPARAM(ButtonWidth, ButtonWidth));
}

bool TToolBar::HandleNotify(NMHDR* header, LRESULT* result) {
  if (header->code != static_cast<UINT>(NM_CUSTOMDRAW) || !StyleActive()) return false;
  const NMCUSTOMDRAW& draw = reinterpret_cast<NMTBCUSTOMDRAW*>(header)->nmcd;
  // Asks for a notice for each button; without this answer the item stage below would never come.
  if (draw.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
    return true;
  }
  // An item number of 0 wraps round to the largest index, which the range check below turns away.
  const std::size_t index = draw.dwItemSpec - 1;  // the command ids count from 1
  if (draw.dwDrawStage != CDDS_ITEMPREPAINT || index >= Buttons.size()) return false;
  const bool pressed = (draw.uItemState & CDIS_SELECTED) != 0;
  const TFaceColors colors = ButtonColors((draw.uItemState & CDIS_DISABLED) != 0, pressed,
                                          (draw.uItemState & CDIS_HOT) != 0);
  PaintFace(draw.hdc, draw.rc, colors.face, true, Buttons[index]->Caption, colors.text,
            FontHandle(Font), pressed ? 1 : 0);
  *result = CDRF_SKIPDEFAULT;
  return true;
}

bool TToolBar::HandleCommand(WORD code, WORD id) {
  (void)code;
  // Ids 1 to Buttons.size() belong to the bar. Such a command counts as handled even where the
  // button has no OnClick.
  if (id < 1 || id > Buttons.size()) return false;
  TToolButton* button = Buttons[id - 1u];
  if (button->OnClick) CallGuarded(button, [button] { button->OnClick(button); });
  return true;
}

const wchar_t* TRichEdit::WindowClass() const {
  // Loading the library registers the window class, so it has to happen before the window is
  // created. The static does it once and the library stays loaded.
  static const bool loaded = LoadLibraryW(L"msftedit.dll") != nullptr;
  (void)loaded;
  return L"RICHEDIT50W";
}

// No scroll bars, and no horizontal scrolling: lines wrap at the width.
DWORD TRichEdit::WindowStyle() const {
  return TControl::WindowStyle() | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN |
         (ReadOnly ? ES_READONLY : 0);
}

void TRichEditLines::SetStrings(const std::vector<std::wstring>& lines) {
  std::wstring text;
  // The break goes before each line but the first: "a" and "b" give "a\r\nb", and no lines give an
  // empty text.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? L"" : L"\r\n") + lines[i];
  owner_.SetCaption(text);
}
