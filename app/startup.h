#pragma once
// The program's start: the application object, the visual style, the main
// form and the message loop.

// Runs the program with the style `style_name` (the system look when it is
// missing, after its error box) until the main window closes.
void StartVelmora(const wchar_t* style_name);
