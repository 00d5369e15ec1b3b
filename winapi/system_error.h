#pragma once
// The system's own text for an error code, for the program and for dd.exe.

#include <windows.h>

#include <string>

// FormatMessage's text for `code` without the blanks, line breaks and full
// stops it ends with (a message adds its own); empty where it has none.
std::wstring SystemErrorText(DWORD code);
