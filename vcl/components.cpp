/*
 * Finds the folder for temporary files from the environment, and runs a handler on a worker
 * thread. The atomic `running_` is what the worker and its owner share: Start sets it, the worker
 * clears it last, and WaitFor polls it.
 */
#include "vcl/components.h"

#include <windows.h>

#include <vector>

#include "vcl/forms.h"

namespace {

std::wstring Environment(const wchar_t* name) {
  // The first call counts the closing null, the second does not: a value of 4 characters gives 5,
  // then 4, and the resize drops the null.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::wstring();
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, &value[0], size));
  return value;
}

std::wstring CurrentDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  std::wstring value(size, L'\0');
  value.resize(GetCurrentDirectoryW(size, &value[0]));
  return value;
}

std::wstring LongForm(const std::wstring& path) {
  const DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::wstring value(size, L'\0');
  const DWORD written = GetLongPathNameW(path.c_str(), &value[0], size);
  // A result that no longer fits was not written, so the path is kept as given.
  if (written == 0 || written >= size) return path;
  value.resize(written);
  return value;
}

}  // namespace

std::wstring TempFolderRule(const std::wstring& tmp, const std::wstring& temp,
                            const std::wstring& current,
                            std::wstring (*long_form)(const std::wstring&)) {
  std::wstring folder = !tmp.empty() && !temp.empty() ? temp : current;
  folder = long_form(folder);
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

std::wstring TComputerFolders::Temp() const {
  return TempFolderRule(Environment(L"TMP"), Environment(L"TEMP"), CurrentDirectory(), &LongForm);
}

TIdThreadComponent::~TIdThreadComponent() {
  // Destroying a std::thread that is still joinable ends the program; this waits for the handler
  // to return.
  if (thread_.joinable()) thread_.join();
}

bool TIdThreadComponent::WaitFor(unsigned milliseconds) const {
  const ULONGLONG until = GetTickCount64() + milliseconds;
  while (running_) {
    if (GetTickCount64() >= until) return false;
    Sleep(1);
  }
  return true;
}

void TIdThreadComponent::Start() {
  if (running_) return;  // one run at a time
  // A finished run leaves its thread joinable, and assigning over it would end the program.
  if (thread_.joinable()) thread_.join();
  terminated_ = false;
  // Set before the thread exists, so that a WaitFor right after Start cannot take the run for
  // finished.
  running_ = true;
  thread_ = std::thread([this] {
    try {
      if (OnRun) OnRun(this);
    } catch (...) {
      // The worker has no window to show an error in; it ends.
    }
    running_ = false;
  });
}
