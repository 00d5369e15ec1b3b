// The demo run of scripts/run where there is no display: the program's main
// form, shown as Velmora.exe shows it, then driven through one recovery as a
// user would (reload, pick the drive, choose the folder, start, wait for the
// closing lines), with the recovery tests' own driver.
//   demo_recovery DRIVE DESTINATION SIGNALS
// Between the steps it waits for whoever started it, through files in the
// folder SIGNALS: it writes "opened" once the window shows and goes on when
// that file is gone; it writes "finished" (the log's text) once the log ends
// as a successful recovery's does, and closes when that file is gone. A step
// that fails, or a message box the window would show, is written into
// "failed" instead (and on stderr), and the program ends with exit status 1.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/MainVelmora.h"
#include "tests/e2e/window_driver.h"
#include "vcl/style_manager.h"
#include "vcl/system.h"

namespace fs = std::filesystem;

namespace {

const wchar_t kSuccessLine[] = L"The recovery was successful";

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

std::wstring problems;  // what went wrong, for the file "failed"

void Fail(const std::wstring& what) {
  std::fprintf(stderr, "demo_recovery: %s\n", Utf8(what).c_str());
  problems += what + L"\n";
}

// Written whole under another name first: the starter never reads half.
bool WriteSignal(const fs::path& signal, const std::wstring& text) {
  fs::path part = signal;
  part += L".part";
  {
    std::ofstream file(part, std::ios::binary);
    file << Utf8(text);
    if (!file) return false;
  }
  std::error_code error;
  fs::rename(part, signal, error);
  return !error;
}

// Writes `signal` with `text` and keeps the window alive until the starter
// has removed it. False when that takes longer than `patience`.
bool HandOver(TApplication& application, const fs::path& signal, const std::wstring& text,
              std::chrono::seconds patience) {
  if (!WriteSignal(signal, text)) {
    Fail(L"cannot write " + signal.wstring());
    return false;
  }
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (fs::exists(signal)) {
    if (std::chrono::steady_clock::now() > give_up) {
      Fail(L"nobody took up " + signal.wstring());
      return false;
    }
    application.ProcessMessages();
    Sleep(20);
  }
  return true;
}

bool EndsAsASuccess(const std::wstring& log) {
  return log.find(std::wstring(L"\r\n") + kSuccessLine + L"\r\n") != std::wstring::npos;
}

bool Recover(TApplication& application, const std::wstring& drive, const fs::path& destination,
             const fs::path& signals) {
  if (!HandOver(application, signals / "opened", L"", std::chrono::minutes(2))) return false;
  if (!window_driver::PickDrive(drive)) {
    Fail(L"the drive list has no removable drive " + drive);
    return false;
  }
  if (!window_driver::ChooseDestination(destination)) {
    Fail(L"the form did not take " + destination.wstring() + L" as the destination");
    return false;
  }
  window_driver::StartRecovery();
  if (!window_driver::WaitForScan(application, std::chrono::minutes(5))) {
    Fail(L"the scan did not end within five minutes");
    return false;
  }
  const std::wstring log = Velmora->Memo1->Lines.Text();
  if (!EndsAsASuccess(log)) {
    Fail(L"the recovery did not succeed; its log:\n" + log);
    return false;
  }
  if (!problems.empty()) return false;  // the window showed a box on the way
  return HandOver(application, signals / "finished", log, std::chrono::minutes(2));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 4) {
    std::fprintf(stderr, "usage: demo_recovery DRIVE DESTINATION SIGNALS\n");
    return 2;
  }
  TApplication application;
  Application = &application;
  // A box would wait for a click nobody makes: its text goes to stderr.
  application.MessageBoxHook = [](const std::wstring& text, const std::wstring&) {
    Fail(L"the window said: " + text);
  };
  const fs::path signals = argv[3];
  bool recovered = false;
  try {
    application.Initialize();
    application.MainFormOnTaskBar = true;
    TStyleManager::TrySetStyle(L"Amethyst Kamri");
    application.CreateForm(Velmora);
    Velmora->Show();
    application.ProcessMessages();
    recovered = Recover(application, argv[1], fs::path(argv[2]).make_preferred(), signals);
  } catch (const Exception& error) {
    Fail(L"stopped by an exception: " + error.Message());
  } catch (...) {
    Fail(L"stopped by an exception");
  }
  application.DestroyForms();
  Application = nullptr;
  LocalFree(argv);
  if (recovered) return 0;
  WriteSignal(signals / "failed", problems);
  return 1;
}
