#pragma once
// The text format of a visual style: a palette of named colours, stored as a
// resource of type "VCLSTYLE" in the program. Portable C++, no Windows header,
// so that the format is tested on every build.
//
//   velmora-style 1
//   ; a comment
//   name = Amethyst Kamri
//   window.background = #3B2A4F
//   ...
//
// The first line is the signature (after an optional UTF-8 byte order mark).
// Then one "key = value" a line; blank lines and lines that begin with ';'
// are skipped; blanks around the key, the '=' and the value do not count, and
// lines may end in CR LF. "name" is the style's name, any text on one line;
// every other key is a colour, '#' and six hex digits RRGGBB. Every key of
// kStyleKeys and the name must be given, each once; an unknown key is an error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A colour laid out as a Windows COLORREF, 0x00BBGGRR, so that the painting
// code can hand it to GDI as it is.
using TStyleColor = std::uint32_t;

constexpr TStyleColor StyleColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<TStyleColor>(red) | static_cast<TStyleColor>(green) << 8 |
         static_cast<TStyleColor>(blue) << 16;
}

// What the controls paint with.
struct TStylePalette {
  TStyleColor window_background;  // also behind the tabs and the menu bar
  TStyleColor panel_background;
  TStyleColor border;  // frames of panels, buttons, tabs and the memo
  TStyleColor button_face;
  TStyleColor button_hot;  // under the mouse
  TStyleColor button_pressed;
  TStyleColor button_text;
  TStyleColor disabled_face;  // a disabled button or drop-down list
  TStyleColor disabled_text;
  TStyleColor label_text;  // also the menu bar's text
  TStyleColor memo_background;
  TStyleColor memo_text;
  TStyleColor list_background;  // the drop-down list's field and opened list
  TStyleColor list_text;
  TStyleColor tab_active;
  TStyleColor tab_inactive;
  TStyleColor tab_text;
  TStyleColor selection_background;  // a picked entry, a menu command under the mouse
  TStyleColor selection_text;
};

// The colour keys of the format and the palette entry each one sets.
struct TStyleKey {
  const char* key;
  TStyleColor TStylePalette::*entry;
};
extern const TStyleKey kStyleKeys[];
extern const std::size_t kStyleKeyCount;

extern const char kStyleSignature[];  // "velmora-style 1"

struct TStyleFile {
  std::string name;  // as written in the file (UTF-8)
  TStylePalette palette;
};

// Reads a style from `text`. On success fills *style and returns true; else
// returns false, leaves *style as it was and puts into *error what is wrong,
// with the line number where there is one ("line 4: ...").
bool ParseStyle(std::string_view text, TStyleFile* style, std::string* error);
