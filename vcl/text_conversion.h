#pragma once
// Between the window's UTF-16 text and 8-bit text: UTF-8, or the system's
// ANSI code page that command lines and child programs' output use.

#include <string>

std::wstring WideFromUtf8(const std::string& text);
std::wstring WideFromAnsi(const std::string& text);

// `text` in the ANSI code page, only when every character has an exact
// counterpart there. A near match ("best fit") is refused, since it could
// turn a harmless character into a quote or a separator.
bool AnsiFromWide(const std::wstring& text, std::string* ansi);
