#include "vcl/graphics.h"

#include <utility>
#include <vector>

#include "vcl/style_manager.h"

COLORREF ColorToRGB(TColor color) {
  if ((color & kSystemColor) == kSystemColor) return GetSysColor(static_cast<int>(color & 0xFF));
  return static_cast<COLORREF>(color & 0xFFFFFF);
}

COLORREF StyledColor(std::uint32_t TStylePalette::*entry, TColor system) {
  const TStylePalette* palette = TStyleManager::ActivePalette();
  return palette != nullptr ? static_cast<COLORREF>(palette->*entry) : ColorToRGB(system);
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
