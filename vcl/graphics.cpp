#include "vcl/graphics.h"

#include <utility>
#include <vector>

COLORREF ColorToRGB(TColor color) {
  if ((color & kSystemColor) == kSystemColor) return GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color & 0xFFFFFF);
}

HFONT FontHandle(const TFont& font) {
  static std::vector<std::pair<TFont, HFONT>> fonts;  // UI thread only
  for (const auto& entry : fonts) {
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
