#include <windows.h>

#include "tools/dd/report.h"

#include "tools/dd/read_at.h"
#include "winapi/system_error.h"
#include "winapi/text_conversion.h"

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
  WriteToStandardError(AnsiNearestFromWide(L"dd: " + message + L"\r\n"));
}

std::wstring ErrorText(DWORD code) {
  std::wstring text = SystemErrorText(code);
  // Wine has no text for the error Windows gives for a device that is gone.
  if (text.empty() && code == kNoSuchDevice) text = L"A device which does not exist was specified";
  if (text.empty()) text = L"error " + std::to_wstring(code);
  return text;
}
