/*
 * Wraps the Windows static, button, combo box and edit controls. Each class adds its own bits to
 * the base's WindowStyle; those bits also decide whether Windows paints the control or asks
 * DrawItem to, and HandleCommand turns notification codes into events. A combo box keeps its
 * entries in two places, the texts in the control and the objects in a vector, joined only by
 * their index, so both must grow and empty together. A memo's lines hold no copy: each change
 * rewrites the owner's caption.
 */
#include "vcl/stdctrls.h"

#include "vcl/forms.h"
#include "vcl/style_format.h"

DWORD TLabel::WindowStyle() const {
  // SS_NOPREFIX must go with the DT_NOPREFIX in FitToText: if only one were set, an "&" would be
  // measured one way and drawn the other.
  return TControl::WindowStyle() | SS_LEFT | (ShowAccelChar ? 0 : SS_NOPREFIX);
}

void TLabel::AfterCreate() { FitToText(); }

void TLabel::SetCaption(const std::wstring& caption) {
  // Transparent: the parent repaints what the old text covered.
  if (handle_ != nullptr && parent_ != nullptr && parent_->Handle() != nullptr) {
    // Taken before FitToText sets new bounds: when a text shrinks from 80 to 50 pixels, the last
    // 30 still have to be erased.
    RECT old_area{left_, top_, left_ + width_, top_ + height_};
    InvalidateRect(parent_->Handle(), &old_area, TRUE);
  }
  TControl::SetCaption(caption);
  FitToText();
}

void TLabel::FitToText() {
  // Without a window there is nothing to measure with; AfterCreate calls this again, so a caption
  // set earlier is still fitted.
  if (!AutoSize || handle_ == nullptr) return;
  const HDC dc = GetDC(handle_);
  const HGDIOBJ previous = SelectObject(dc, FontHandle(Font));
  RECT area{0, 0, 0, 0};
  // An empty caption is measured as a blank so that the label keeps the height of a line; its
  // width is set to 0 below.
  const std::wstring text = caption_.empty() ? L" " : caption_;
  // DT_CALCRECT draws nothing and only stretches the area to the text. As it starts at 0,0, its
  // right and bottom are the width and height.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
            DT_CALCRECT | DT_SINGLELINE | (ShowAccelChar ? 0 : DT_NOPREFIX));
  SelectObject(dc, previous);
  ReleaseDC(handle_, dc);
  const int width = caption_.empty() ? 0 : area.right;
  SetBounds(left_, top_, width, area.bottom);
  InvalidateRect(handle_, nullptr, TRUE);
}

DWORD TButton::WindowStyle() const {
  // BS_OWNERDRAW is what makes Windows ask for the painting that DrawItem does; a BS_PUSHBUTTON
  // paints itself.
  return TControl::WindowStyle() | WS_TABSTOP | (StyleActive() ? BS_OWNERDRAW : BS_PUSHBUTTON);
}

bool TButton::DrawItem(const DRAWITEMSTRUCT& item) {
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const TFaceColors colors = ButtonColors((item.itemState & ODS_DISABLED) != 0, pressed, false);
  PaintFace(item.hDC, item.rcItem, colors.face, true, Caption(), colors.text, FontHandle(Font),
            pressed ? 1 : 0);
  if ((item.itemState & ODS_FOCUS) != 0) {  // the focus: a thin frame in the text's colour
    RECT focus = item.rcItem;
    // Three pixels in on every side: a face of 75 by 25 gets a frame of 69 by 19.
    InflateRect(&focus, -3, -3);
    FrameRect(item.hDC, &focus, SolidBrush(colors.text));
  }
  return true;
}

bool TButton::HandleCommand(WORD code, WORD id) {
  (void)id;
  if (code != BN_CLICKED) return false;
  Click();
  return true;
}

int TComboItems::AddObject(const std::wstring& text, std::unique_ptr<TObject> object) {
  // Unsorted: the control appends, so its index and ours stay the same.
  if (owner_.Handle() != nullptr &&
      SendMessageW(owner_.Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())) < 0) {
    throw Exception(L"Unable to insert a line");
  }
  // Reached only when the control took the text or there is no window. A refusal (CB_ERR or
  // CB_ERRSPACE, both negative) throws before this, so no object is left without its entry.
  objects_.push_back(std::move(object));
  return static_cast<int>(objects_.size()) - 1;
}

// Empties both sides, so that the next entry gets index 0 in each.
void TComboItems::Clear() {
  if (owner_.Handle() != nullptr) SendMessageW(owner_.Handle(), CB_RESETCONTENT, 0, 0);
  objects_.clear();
}

int TComboItems::Count() const { return static_cast<int>(objects_.size()); }

// The range check lets a caller pass ItemIndex() straight in: -1 for nothing picked gives nullptr.
// The list still owns the object, which is gone after Clear.
TObject* TComboItems::Objects(int index) const {
  return index >= 0 && index < Count() ? objects_[static_cast<std::size_t>(index)].get() : nullptr;
}

std::wstring TComboItems::Strings(int index) const {
  const LRESULT length = SendMessageW(owner_.Handle(), CB_GETLBTEXTLEN, index, 0);
  if (length == CB_ERR) return std::wstring();
  // The length leaves out the closing null that CB_GETLBTEXT writes: an entry of 5 characters
  // needs room for 6 and is cut back to 5 afterwards.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(owner_.Handle(), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(&text[0]));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

DWORD TComboBox::WindowStyle() const {
  // CBS_HASSTRINGS makes an owner-drawn box keep the texts itself; without it Strings could not
  // read them back for DrawItem.
  return TControl::WindowStyle() | WS_TABSTOP | WS_VSCROLL |
         (Style == csDropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN) |
         (StyleActive() ? CBS_OWNERDRAWFIXED | CBS_HASSTRINGS : 0);
}

bool TComboBox::DrawItem(const DRAWITEMSTRUCT& item) {
  // The field shows the picked entry highlighted while the list has the
  // focus, as the opened list shows the entry under the mouse.
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  // Chooses a palette member, not yet a colour. Disabled is tested first, so it wins when the
  // selected bit is set too.
  TStyleColor TStylePalette::*face = disabled   ? &TStylePalette::disabled_face
                                     : selected ? &TStylePalette::selection_background
                                                : &TStylePalette::list_background;
  TStyleColor TStylePalette::*ink = disabled   ? &TStylePalette::disabled_text
                                    : selected ? &TStylePalette::selection_text
                                               : &TStylePalette::list_text;
  FillRect(item.hDC, &item.rcItem, SolidBrush(StyledColor(face, clWindow)));
  if (item.itemID == static_cast<UINT>(-1)) return true;  // nothing picked: an empty field
  const std::wstring text = Items.Strings(static_cast<int>(item.itemID));
  RECT text_area = item.rcItem;
  text_area.left += 2;
  // Keeps the text from painting a background of its own over the fill.
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, StyledColor(ink, clWindowText));
  const HGDIOBJ previous = SelectObject(item.hDC, FontHandle(Font));
  DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &text_area,
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(item.hDC, previous);
  return true;
}

void TComboBox::AfterCreate() {
  // The window's height includes the list that drops down; the closed box
  // keeps the height the control was given.
  SendMessageW(handle_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), height_ - 6);
  // For a height_ of 24 the field's item height is 18 and the window gets 224, which leaves about
  // 200 for the list. SWP_NOMOVE makes the two zeros count for nothing.
  SetWindowPos(handle_, nullptr, 0, 0, width_, height_ + 200, SWP_NOMOVE | SWP_NOZORDER);
}

int TComboBox::ItemIndex() const {
  // CB_GETCURSEL answers -1 when nothing is picked, the same value as for a box without a window.
  return handle_ == nullptr ? -1 : static_cast<int>(SendMessageW(handle_, CB_GETCURSEL, 0, 0));
}

void TComboBox::SetItemIndex(int index) {
  // An index of -1 clears the choice. Windows sends no CBN_SELCHANGE for this message, so OnChange
  // does not run.
  if (handle_ != nullptr) SendMessageW(handle_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool TComboBox::HandleCommand(WORD code, WORD id) {
  (void)id;
  if (code != CBN_SELCHANGE) return false;
  // Calling an empty std::function would throw, hence the test.
  if (OnChange) CallGuarded(this, [this] { OnChange(this); });
  return true;
}

// Reads the whole text and sets it again, so a call costs more the longer the memo is.
void TMemoLines::Add(const std::wstring& line) { owner_.SetCaption(WithLineAdded(Text(), line)); }

std::wstring TMemoLines::WithLineAdded(std::wstring text, const std::wstring& line) {
  // The new line goes below the last one, also when that one has no line
  // break yet.
  if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, L"\r\n") != 0)) {
    text += L"\r\n";
  }
  return text + line + L"\r\n";
}

DWORD TMemo::WindowStyle() const {
  return TControl::WindowStyle() | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN |
         (ScrollBars == ssVertical ? WS_VSCROLL : 0) | (ReadOnly ? ES_READONLY : 0) |
         (BorderStyle == bsSingle ? WS_BORDER : 0);
}

// Replaces the base's extended bits altogether; the frame comes from WS_BORDER in WindowStyle.
DWORD TMemo::WindowExStyle() const { return 0; }
