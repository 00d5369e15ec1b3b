#pragma once
// Between Windows' UTF-16 text and 8-bit text: UTF-8, or the system's ANSI
// code page that command lines, consoles and child programs' output use.
// The one home of these conversions, for the program and for dd.exe.

#include <windows.h>

#include <string>

std::wstring WideFromCodePage(UINT code_page, const std::string& text);
std::wstring WideFromUtf8(const std::string& text);
std::wstring WideFromAnsi(const std::string& text);

// `text` in the ANSI code page, only when every character has an exact
// counterpart there. A near match ("best fit") is refused, since it could
// turn a harmless character into a quote or a separator.
bool AnsiFromWide(const std::wstring& text, std::string* ansi);

// `text` in the ANSI code page, characters without a counterpart there as
// their nearest one: for messages a person reads, never for names.
std::string AnsiNearestFromWide(const std::wstring& text);
