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

// A solid brush of a colour, shared and kept for the life of the program.
HBRUSH SolidBrush(COLORREF color);

// A font handle for the font, shared by every control that uses the same
// one; the handles live as long as the program.
HFONT FontHandle(const TFont& font);
