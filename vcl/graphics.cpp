/*
 * Turns the form description's colours and fonts into GDI values and draws faces with them.
 * StyledColor reads the active palette, or resolves the system colour given beside it when there
 * is none; ButtonColors and the frame in PaintFace rely on that. SolidBrush and FontHandle keep
 * what they create in static lists without a lock, so callers share the handles and must not
 * delete them.
 */
#include "vcl/graphics.h"

#include <utility>
#include <vector>

#include "vcl/style_manager.h"

COLORREF ColorToRGB(TColor color) {
  // All eight top bits must be set; the low byte is then the GetSysColor index. clWindow,
  // 0xFF000005, asks for index 5.
  if ((color & kSystemColor) == kSystemColor) return GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color & 0xFFFFFF);
}

COLORREF StyledColor(std::uint32_t TStylePalette::*entry, TColor system) {
  const TStylePalette* palette = TStyleManager::ActivePalette();
  return palette != nullptr ? static_cast<COLORREF>(palette->*entry) : ColorToRGB(system);
}

bool StyleActive() { return TStyleManager::ActivePalette() != nullptr; }

void PaintFace(HDC dc, const RECT& area, COLORREF face, bool framed, const std::wstring& text,
               COLORREF text_color, HFONT font, int text_shift) {
  FillRect(dc, &area, SolidBrush(face));
  // The frame goes on after the fill, which would otherwise cover it.
  if (framed) FrameRect(dc, &area, SolidBrush(StyledColor(&TStylePalette::border, clBtnFace)));
  const int previous_mode = SetBkMode(dc, TRANSPARENT);
  const COLORREF previous_color = SetTextColor(dc, text_color);
  const HGDIOBJ previous_font = SelectObject(dc, font);
  RECT text_area = area;
  OffsetRect(&text_area, text_shift, text_shift);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_area,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  // The DC gets back its earlier font, colour and mode, so the caller's later drawing is
  // unaffected.
  SelectObject(dc, previous_font);
  SetTextColor(dc, previous_color);
  SetBkMode(dc, previous_mode);
}

TFaceColors ButtonColors(bool disabled, bool pressed, bool hot) {
  // The order of the tests sets the precedence: disabled wins over pressed, pressed over hot.
  TStyleColor TStylePalette::*face = disabled  ? &TStylePalette::disabled_face
                                     : pressed ? &TStylePalette::button_pressed
                                     : hot     ? &TStylePalette::button_hot
                                               : &TStylePalette::button_face;
  return {StyledColor(face, clBtnFace),
          StyledColor(disabled ? &TStylePalette::disabled_text : &TStylePalette::button_text,
                      clWindowText)};
}

HBRUSH SolidBrush(COLORREF color) {
  static std::vector<std::pair<COLORREF, HBRUSH>> brushes;  // UI thread only
  for (const auto& entry : brushes) {
    if (entry.first == color) return entry.second;
  }
  const HBRUSH brush = CreateSolidBrush(color);
  brushes.emplace_back(color, brush);
  return brush;
}

HFONT FontHandle(const TFont& font) {
  static std::vector<std::pair<TFont, HFONT>> fonts;  // UI thread only
  for (const auto& entry : fonts) {
    // Color is left out of the match because a GDI font has none: two fonts differing in colour
    // alone share one handle.
    if (entry.first.Name == font.Name && entry.first.Height == font.Height &&
        entry.first.Charset == font.Charset && entry.first.Bold == font.Bold) {
      return entry.second;
    }
  }
  const HFONT handle =
      CreateFontW(font.Height, 0, 0, 0, font.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                  font.Charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                  DEFAULT_PITCH | FF_DONTCARE, font.Name.c_str());
  fonts.emplace_back(font, handle);
  return handle;
}
