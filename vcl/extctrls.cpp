/*
 * Paints panels, PNG pictures and speed buttons, and turns mouse input into clicks. Messages come
 * from the shared window procedure to each class's WndProc, which handles its own and passes the
 * rest to TCustomControl, where layout and child routing happen. Colours are looked up at each
 * painting, from the active style or else from the control and the system. A panel also answers
 * for the colours of its children, so that labels blend into it.
 */
#include "vcl/extctrls.h"

#include <objidl.h>
// objidl first: GDI+ needs what the lean Windows header leaves out.
#include <gdiplus.h>
#include <shlwapi.h>
#include <windowsx.h>

#include "vcl/forms.h"
#include "vcl/stdctrls.h"
#include "vcl/style_manager.h"

namespace {

// GDI+ is started once, on the first picture, for the life of the program.
bool StartGdiPlus() {
  // The static's initialiser runs once, and its outcome is kept: after a failed start no picture
  // loads and no new start is tried.
  static const bool started = [] {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  return started;
}

// The caller owns the bitmap and must delete it. A missing resource, a failed start of GDI+ or
// data that is no picture gives nullptr.
Gdiplus::Bitmap* LoadPngResource(const std::wstring& name) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC resource = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (resource == nullptr || !StartGdiPlus()) return nullptr;
  const HGLOBAL loaded = LoadResource(module, resource);
  const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
  IStream* stream = SHCreateMemStream(bytes, SizeofResource(module, resource));
  if (stream == nullptr) return nullptr;
  Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream);
  // Drops only our reference. The bitmap holds its own, since GDI+ may still read from the stream
  // while drawing.
  stream->Release();
  // FromStream can return an object even when decoding failed, so its status has to be asked as
  // well.
  if (bitmap != nullptr && bitmap->GetLastStatus() != Gdiplus::Ok) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

}  // namespace

const wchar_t* TPanel::WindowClass() const { return RegisterClassOnce(L"TPanel"); }

// WS_CLIPCHILDREN keeps the background fill off the child windows, which would otherwise flicker
// at each erase.
DWORD TPanel::WindowStyle() const { return TControl::WindowStyle() | WS_CLIPCHILDREN; }

RECT TPanel::AlignArea() const {
  RECT area = TWinControl::AlignArea();
  InflateRect(&area, -1, -1);  // inside the frame
  return area;
}

HBRUSH TPanel::ChildColors(HDC dc, TControl* child) {
  // The log and the drop-down list are fields of their own colours.
  const bool memo = dynamic_cast<TMemo*>(child) != nullptr;
  if (memo || dynamic_cast<TComboBox*>(child) != nullptr) {
    SetTextColor(dc, StyledColor(memo ? &TStylePalette::memo_text : &TStylePalette::list_text,
                                 clWindowText));
    const COLORREF background = StyledColor(
        memo ? &TStylePalette::memo_background : &TStylePalette::list_background, clWindow);
    // The colour behind the letters must match the returned brush, or each line of text would
    // stand in a box of another colour.
    SetBkColor(dc, background);
    return SolidBrush(background);
  }
  // Labels and other static texts show the panel through them. A text of the
  // default colour takes the style's; a colour of its own stays.
  SetBkMode(dc, TRANSPARENT);
  // The test is on the value alone: a label explicitly set to clWindowText follows the style too.
  SetTextColor(dc, child->Font.Color == clWindowText
                       ? StyledColor(&TStylePalette::label_text, clWindowText)
                       : ColorToRGB(child->Font.Color));
  return SolidBrush(Background());
}

// Both the fill and the brush given to labels come from here, so an override changes them
// together.
COLORREF TPanel::Background() const { return StyledColor(&TStylePalette::panel_background, Color); }

LRESULT TPanel::WndProc(UINT message, WPARAM w, LPARAM l) {
  if (message == WM_ERASEBKGND) {
    const HDC dc = reinterpret_cast<HDC>(w);
    RECT area;
    GetClientRect(handle_, &area);
    FillRect(dc, &area, SolidBrush(Background()));
    // Either frame is one pixel wide, the margin that AlignArea leaves free. A client area of 200
    // by 100 gives children 1,1 to 199,99.
    if (TStyleManager::ActivePalette() != nullptr) {
      FrameRect(dc, &area, SolidBrush(StyledColor(&TStylePalette::border, clBtnFace)));
    } else {
      DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
    }
    // Tells Windows that the background is done.
    return 1;
  }
  return TCustomControl::WndProc(message, w, l);
}

// The member is a void pointer, so it must be cast for the bitmap's destructor to run. Deleting
// null is fine when nothing was ever painted.
TImage::~TImage() { delete static_cast<Gdiplus::Bitmap*>(bitmap_); }

const wchar_t* TImage::WindowClass() const {
  // These styles repaint the whole window on a change of size; otherwise only newly exposed parts
  // would be drawn, and a stretched picture would show pieces of two scales.
  return RegisterClassOnce(L"TImage", CS_HREDRAW | CS_VREDRAW);
}

void TImage::Paint(HDC dc) {
  // Once a bitmap is loaded, a change of Picture has no effect. A failed load is tried again at
  // the next painting.
  if (bitmap_ == nullptr && !Picture.empty()) bitmap_ = LoadPngResource(Picture);
  auto* bitmap = static_cast<Gdiplus::Bitmap*>(bitmap_);
  if (bitmap == nullptr) return;
  Gdiplus::Graphics graphics(dc);
  if (Stretch) {
    graphics.DrawImage(bitmap, 0, 0, width_, height_);
  } else {
    graphics.DrawImage(bitmap, 0, 0, static_cast<INT>(bitmap->GetWidth()),
                       static_cast<INT>(bitmap->GetHeight()));
  }
}

LRESULT TImage::WndProc(UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    // BeginPaint is needed even when there is no picture: it marks the area as painted, and
    // without it Windows would keep sending WM_PAINT.
    const HDC dc = BeginPaint(handle_, &paint);
    Paint(dc);
    EndPaint(handle_, &paint);
    return 0;
  }
  return TCustomControl::WndProc(message, w, l);
}

const wchar_t* TSpeedButton::WindowClass() const { return RegisterClassOnce(L"TSpeedButton"); }

void TSpeedButton::Paint(HDC dc) {
  RECT area;
  GetClientRect(handle_, &area);
  const std::wstring text = Caption();
  if (StyleActive()) {
    const TFaceColors colors = ButtonColors(!enabled_, pressed_, hot_);
    PaintFace(dc, area, colors.face, true, text, colors.text, FontHandle(Font), pressed_ ? 1 : 0);
    return;
  }
  FillRect(dc, &area, GetSysColorBrush(hot_ ? COLOR_3DLIGHT : COLOR_BTNFACE));
  DrawEdge(dc, &area, pressed_ ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled_ ? ColorToRGB(Font.Color) : ColorToRGB(kSystemColor | COLOR_GRAYTEXT));
  const HGDIOBJ previous = SelectObject(dc, FontHandle(Font));
  // After the edges are drawn, so only the text moves by a pixel with the press while the frame
  // stays.
  if (pressed_) OffsetRect(&area, 1, 1);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The font must be out of the device context before that is released.
  SelectObject(dc, previous);
}

LRESULT TSpeedButton::WndProc(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(handle_, &paint);
      Paint(dc);
      EndPaint(handle_, &paint);
      return 0;
    }
    case WM_LBUTTONDOWN:
      pressed_ = true;
      // The capture brings the button's release here even when the mouse has left the window by
      // then.
      SetCapture(handle_);  // no SetFocus: a speed button never takes the focus
      InvalidateRect(handle_, nullptr, FALSE);
      return 0;
    case WM_MOUSEMOVE:
      // Windows reports leaving once per request, so a new request is made at each entry. The hot_
      // test keeps further moves from repainting.
      if (!hot_) {
        hot_ = true;
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, handle_, 0};
        TrackMouseEvent(&track);
        InvalidateRect(handle_, nullptr, FALSE);
      }
      return 0;
    case WM_MOUSELEAVE:
      hot_ = false;
      InvalidateRect(handle_, nullptr, FALSE);
      return 0;
    case WM_LBUTTONUP: {
      // A release whose press began elsewhere is no click.
      if (!pressed_) return 0;
      // State and capture are cleared before Click, because the handler may open a dialog or run
      // for long and the button must not stay pressed meanwhile.
      pressed_ = false;
      ReleaseCapture();
      InvalidateRect(handle_, nullptr, FALSE);
      RECT area;
      GetClientRect(handle_, &area);
      // The coordinates are signed: a release 5 pixels left of the button gives -5, which lies
      // outside and cancels the click.
      const POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      if (PtInRect(&area, at)) Click();
      return 0;
    }
    case BM_CLICK:
      Click();
      return 0;
    case WM_SETTEXT: {
      // The default handling stores the text first; the repaint then reads the new one through
      // Caption().
      const LRESULT result = TCustomControl::WndProc(message, w, l);
      InvalidateRect(handle_, nullptr, TRUE);
      return result;
    }
    default:
      return TCustomControl::WndProc(message, w, l);
  }
}
