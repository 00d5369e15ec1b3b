// A whole recovery in the real window, timed: from the click on "start image
// recovery" to the finished line, split into the copy (dd.exe), the pause and
// the scan, against a plain sequential copy of the same card image plus a
// plain read of that copy, measured in the same run.
//   recovery_bench IMAGE SCRATCH
// IMAGE is the file behind removable drive E: (read for the baseline);
// SCRATCH a folder for the temporary image and the pictures. Prints figures,
// asserts nothing.
#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/MainVelmora.h"
#include "imaging/recovery_state.h"
#include "vcl/dialogs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr DWORD kBlock = 1 << 20;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// What the recovery does, the plain way: copy the image in 1 MiB blocks,
// then read the copy through.
bool PlainCopyAndRead(const fs::path& image, const fs::path& copy, double* copy_s, double* read_s) {
  std::vector<char> block(kBlock);
  const auto t0 = Clock::now();
  HANDLE in = CreateFileW(image.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  HANDLE out = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0, put = 0;
  while (ReadFile(in, block.data(), kBlock, &got, nullptr) && got > 0) {
    if (!WriteFile(out, block.data(), got, &put, nullptr) || put != got) return false;
  }
  CloseHandle(in);
  CloseHandle(out);
  const auto t1 = Clock::now();
  in = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  while (ReadFile(in, block.data(), kBlock, &got, nullptr) && got > 0) {
  }
  CloseHandle(in);
  const auto t2 = Clock::now();
  DeleteFileW(copy.c_str());
  *copy_s = Seconds(t0, t1);
  *read_s = Seconds(t1, t2);
  return true;
}

std::wstring chosen_folder;
PIDLIST_ABSOLUTE WINAPI ChooseFolder(LPBROWSEINFOW) {
  PIDLIST_ABSOLUTE chosen = nullptr;
  SHParseDisplayName(chosen_folder.c_str(), nullptr, &chosen, 0, nullptr);
  return chosen;
}

// The moment the copy tool was last seen running, sampled from a timer that
// fires inside the copy's message loop.
Clock::time_point copy_seen;
void CALLBACK SampleCopy(HWND, UINT, UINT_PTR, DWORD) {
  if (CopyToolRuns()) copy_seen = Clock::now();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: recovery_bench IMAGE SCRATCH\n", stderr);
    return 2;
  }
  const fs::path image = fs::path(argv[1]).make_preferred();
  const fs::path scratch = fs::path(argv[2]).make_preferred();
  const fs::path temp = scratch / "temp";
  const fs::path pictures = scratch / "pictures";
  fs::remove_all(scratch);
  fs::create_directories(temp);
  fs::create_directories(pictures);
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  const double image_mb = static_cast<double>(fs::file_size(image)) / 1e6;

  // Into the page cache first, so both sides read from memory.
  double copy_s = 0, read_s = 0;
  if (!PlainCopyAndRead(image, temp / "warm-up.img", &copy_s, &read_s) ||
      !PlainCopyAndRead(image, temp / "baseline.img", &copy_s, &read_s)) {
    std::fputs("recovery_bench: cannot copy the image for the baseline\n", stderr);
    return 1;
  }

  TApplication application;
  Application = &application;
  application.MessageBoxHook = [](const std::wstring& text, const std::wstring&) {
    std::fprintf(stderr, "recovery_bench: message box: %ls\n", text.c_str());
  };
  application.Initialize();
  application.CreateForm(Velmora);
  Velmora->Show();
  application.ProcessMessages();
  BrowseForFolder = &ChooseFolder;
  chosen_folder = pictures.wstring();
  SendMessageW(Velmora->SpeedButton2->Handle(), BM_CLICK, 0, 0);
  if (Velmora->LabelDestDir->Caption() != chosen_folder) {
    std::fputs("recovery_bench: the destination folder could not be chosen\n", stderr);
    return 1;
  }
  SendMessageW(Velmora->SpeedButton1->Handle(), BM_CLICK, 0, 0);
  TComboBox* list = Velmora->ComboBoxDevices;
  int entry = -1;
  for (int i = 0; i < list->Items.Count(); ++i) {
    if (list->Items.Strings(i) == L"E:") entry = i;
  }
  if (entry < 0) {
    std::fputs("recovery_bench: no removable drive E:\n", stderr);
    return 1;
  }
  SendMessageW(list->Handle(), CB_SETCURSEL, entry, 0);

  const UINT_PTR timer = SetTimer(nullptr, 0, 1, &SampleCopy);
  const auto clicked = Clock::now();
  SendMessageW(Velmora->SpeedButtonDataBack->Handle(), BM_CLICK, 0, 0);
  const auto started_scan = Clock::now();
  KillTimer(nullptr, timer);
  while (Velmora->IdThreadComponent1->Running()) {
    application.ProcessMessages();
    Sleep(1);
  }
  application.ProcessMessages();
  const auto finished = Clock::now();
  const bool success = Velmora->Memo1->Lines.Text().find(L"file finished") != std::wstring::npos;
  int written = 0;
  for (const auto& file : fs::directory_iterator(pictures)) written += file.is_regular_file();
  application.DestroyForms();
  Application = nullptr;

  // Once more after the recovery: the host's write-back of earlier copies
  // weighs on whichever runs first. The faster baseline counts.
  double copy_after = 0, read_after = 0;
  if (PlainCopyAndRead(image, temp / "baseline.img", &copy_after, &read_after) &&
      copy_after + read_after < copy_s + read_s) {
    copy_s = copy_after;
    read_s = read_after;
  }

  const double copy = Seconds(clicked, copy_seen);
  const double pause = Seconds(copy_seen, started_scan);
  const double scan = Seconds(started_scan, finished);
  const double total = Seconds(clicked, finished);
  const double baseline = copy_s + read_s;
  std::printf("recovery of %.0f MB from removable drive E: (%d pictures, %s)\n", image_mb, written,
              success ? "finished" : "NOT finished");
  std::printf("  copy (dd.exe)    %7.2f s  %7.0f MB/s\n", copy, image_mb / copy);
  std::printf("  pause            %7.2f s\n", pause);
  std::printf("  scan             %7.2f s  %7.0f MB/s\n", scan, image_mb / scan);
  std::printf("  total            %7.2f s\n", total);
  std::printf(
      "baseline, same run (the faster of before and after): plain copy %.2f s (%.0f MB/s) "
      "+ plain read %.2f s (%.0f MB/s)\n",
      copy_s, image_mb / copy_s, read_s, image_mb / read_s);
  std::printf(
      "ratio total/baseline %.2f; without the fixed 1 s pause %.2f; copy/plain copy %.2f; "
      "scan/plain read %.2f\n",
      total / baseline, (total - pause) / baseline, copy / copy_s, scan / read_s);
  fs::remove_all(scratch);
  return success ? 0 : 1;
}
