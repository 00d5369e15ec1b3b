#pragma once
// Colours and fonts as the form description gives them.

#include <windows.h>

#include <cstdint>
#include <string>

// A colour: an RGB value (blue in the high byte, as COLORREF), or a system
// colour marked by the top byte 0xFF.
using TColor = unsigned long;
constexpr TColor kSystemColor = 0xFF000000;
constexpr TColor clBtnFace = kSystemColor | COLOR_BTNFACE;
constexpr TColor clWindowText = kSystemColor | COLOR_WINDOWTEXT;
constexpr TColor clWindow = kSystemColor | COLOR_WINDOW;

COLORREF ColorToRGB(TColor color);

struct TFont {
  std::wstring Name = L"Tahoma";
  int Height = -11;  // character height: negative, in pixels
  BYTE Charset = DEFAULT_CHARSET;
  TColor Color = clWindowText;
  bool Bold = false;

  bool operator==(const TFont& other) const {
    return Name == other.Name && Height == other.Height && Charset == other.Charset &&
           Color == other.Color && Bold == other.Bold;
  }
};

struct TStylePalette;

// A colour of the active visual style, or `system` (a TColor) in the system
// look. `entry` names the palette's colour, e.g. &TStylePalette::panel_background.
COLORREF StyledColor(std::uint32_t TStylePalette::*entry, TColor system);

// True while a visual style is active. Controls that the system would draw
// are then drawn by the class library in the style's colours.
bool StyleActive();

// A face of the style: `area` filled with `face`, framed in the style's
// border colour when `framed`, and `text` written centred on one line in
// `text_color` with `font` (cut with an ellipsis where it does not fit),
// moved right and down by `text_shift` pixels (a button held down).
void PaintFace(HDC dc, const RECT& area, COLORREF face, bool framed, const std::wstring& text,
               COLORREF text_color, HFONT font, int text_shift = 0);

// A button's face and text in the active style: pale and flat when
// disabled, darker while held down, lighter under the mouse.
struct TFaceColors {
  COLORREF face;
  COLORREF text;
};
TFaceColors ButtonColors(bool disabled, bool pressed, bool hot);

// A solid brush of a colour, shared and kept for the life of the program.
HBRUSH SolidBrush(COLORREF color);

// A font handle for the font, shared by every control that uses the same
// one; the handles live as long as the program.
HFONT FontHandle(const TFont& font);
