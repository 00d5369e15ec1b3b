#include "vcl/comctrls.h"

#include <commctrl.h>

#include "vcl/forms.h"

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

DWORD TPageControl::WindowStyle() const { return TControl::WindowStyle() | WS_CLIPCHILDREN; }

void TPageControl::AfterCreate() {
  int index = 0;
  for (TControl* page : Controls()) {
    std::wstring caption = page->Caption();
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = &caption[0];
    SendMessageW(handle_, TCM_INSERTITEMW, static_cast<WPARAM>(index++),
                 reinterpret_cast<LPARAM>(&item));
  }
  SetWindowLongPtrW(handle_, GWL_EXSTYLE,
                    GetWindowLongPtrW(handle_, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  RECT tab;
  if (PageClientHeight > 0 &&
      SendMessageW(handle_, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab))) {
    RECT area;
    GetClientRect(handle_, &area);
    SendMessageW(handle_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    const int surplus = (area.bottom - area.top) - PageClientHeight;
    SendMessageW(handle_, TCM_SETITEMSIZE, 0,
                 MAKELPARAM(tab.right - tab.left, tab.bottom - tab.top + surplus));
  }
  AlignControls();
}

int TPageControl::ActivePageIndex() const {
  return handle_ == nullptr ? 0 : static_cast<int>(SendMessageW(handle_, TCM_GETCURSEL, 0, 0));
}

void TPageControl::SetActivePageIndex(int index) {
  SendMessageW(handle_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  ShowActivePage();
}

void TPageControl::AlignControls() {
  if (handle_ == nullptr) return;
  RECT area;
  GetClientRect(handle_, &area);
  SendMessageW(handle_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  for (TControl* page : Controls()) {
    page->SetBounds(area.left, area.top, area.right - area.left, area.bottom - area.top);
  }
  ShowActivePage();
}

void TPageControl::ShowActivePage() {
  const int active = ActivePageIndex();
  int index = 0;
  for (TControl* page : Controls()) {
    if (page->Handle() != nullptr) ShowWindow(page->Handle(), index == active ? SW_SHOW : SW_HIDE);
    ++index;
  }
}

bool TPageControl::HandleNotify(NMHDR* header, LRESULT* result) {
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
  return TControl::WindowStyle() | TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN |
         (List ? TBSTYLE_LIST : 0);
}

void TToolBar::AfterCreate() {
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
  SendMessageW(handle_, TB_SETBUTTONWIDTH, 0, MAKELPARAM(ButtonWidth, ButtonWidth));
}

bool TToolBar::HandleCommand(WORD code, WORD id) {
  (void)code;
  if (id < 1 || id > Buttons.size()) return false;
  TToolButton* button = Buttons[id - 1u];
  if (button->OnClick) {
    try {
      button->OnClick(button);
    } catch (...) {
      Application->HandleException(button);
    }
  }
  return true;
}

const wchar_t* TRichEdit::WindowClass() const {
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
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? L"" : L"\r\n") + lines[i];
  owner_.SetCaption(text);
}
