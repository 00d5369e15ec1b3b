#pragma once
// What dd tells on its standard error: raw text written at once (a parent
// reading a pipe sees it while the copy runs), failures as one line.

#include <windows.h>

#include <string>

// Writes `text` to standard error unbuffered, as it stands.
void WriteToStandardError(const std::string& text);

// "dd: MESSAGE" and a line end, in the ANSI code page.
void ReportFailure(const std::wstring& message);

// The system's text for an error code, without its closing full stop and
// line end; where the system has none, a text of dd's own.
std::wstring ErrorText(DWORD code);
