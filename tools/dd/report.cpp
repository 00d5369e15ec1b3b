#include <windows.h>

#include "tools/dd/report.h"

#include "tools/dd/read_at.h"

void WriteToStandardError(const std::string& text) {
  const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(stream, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return;  // nobody listens: the copy goes on all the same
    }
    done += written;
  }
}

void ReportFailure(const std::wstring& message) {
  const std::wstring line = L"dd: " + message + L"\r\n";
  const int size = WideCharToMultiByte(CP_ACP, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return;
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, line.c_str(), -1, &text[0], size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size) - 1);
  WriteToStandardError(text);
}

std::wstring SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  // Wine has no text for the error Windows gives for a device that is gone.
  if (text.empty() && code == kNoSuchDevice) text = L"A device which does not exist was specified";
  if (text.empty()) text = L"error " + std::to_wstring(code);
  return text;
}
