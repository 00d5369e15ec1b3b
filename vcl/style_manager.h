#pragma once
// The program's look: the system's, or a visual style that the program carries
// as a resource of type "VCLSTYLE" (see style_format.h for what it holds). The
// controls ask for the active palette when they paint.
#include <windows.h>

#include <string>

#include "vcl/style_format.h"

class TStyleManager {
 public:
  TStyleManager() = delete;

  // Makes the style `name` the active one. Its resource is named after it in
  // upper case without blanks ("Amethyst Kamri" is AMETHYSTKAMRI) and is
  // looked up in the program's own module. Returns false when there is no such
  // resource or it is not a valid style; then the active style stays as it
  // was, and with `show_error_dialog` a modal "Error" box says
  // "Style '<name>' not found" (the name as given) with a single Close button.
  static bool TrySetStyle(const std::wstring& name, bool show_error_dialog = true);

  // Back to the system look.
  static void UseSystemStyle();

  // The active style's colours, or nullptr while the system look is active.
  static const TStylePalette* ActivePalette();

  // The active style's name as its file gives it; empty for the system look.
  static const std::wstring& ActiveStyleName();

  // The name of the resource that holds the style `name`.
  static std::wstring ResourceName(const std::wstring& name);
};
