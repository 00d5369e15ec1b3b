// Whole recoveries in the real window, timed: from the click on "start image
// recovery" to the finished line, split into the copy (dd.exe), the pause and
// the scan, for each card given, one after the other in the same window.
// Baselines, measured in the same run for each card: a plain sequential copy
// of the card image plus a plain read of that copy, and the command-line scan
// of the same image (velmora-carve.exe beside this program) plus the deletion
// of a copy as large as the image. The parts together, a plain copy, that
// scan and that deletion, are what a recovery cannot do without: the plain
// copy and read leave out the pictures' writing and the image's deletion.
//   recovery_bench SCRATCH LETTER:=IMAGE...
// LETTER: is a removable drive, IMAGE the file behind it (read for the
// baselines); SCRATCH a folder for the temporary image and the pictures.
// Prints figures, asserts nothing.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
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

struct Card {
  std::wstring drive;  // "E:"
  fs::path image;
};

struct PlainFigures {
  double copy = 0, read = 0, deletion = 0;
};

// What the recovery does, the plain way: copy the image in 1 MiB blocks,
// read the copy through, delete it.
bool PlainCopyAndRead(const fs::path& image, const fs::path& copy, PlainFigures* figures) {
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
  const auto t3 = Clock::now();
  figures->copy = Seconds(t0, t1);
  figures->read = Seconds(t1, t2);
  figures->deletion = Seconds(t2, t3);
  return true;
}

// Runs velmora-carve.exe (beside this program) with `arguments`, its output
// dropped; how long the process took from its creation to its end, or a
// negative value when it could not run or failed.
double TimedCarve(const std::wstring& arguments) {
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, &program[0], MAX_PATH));
  program = (fs::path(program).parent_path() / L"velmora-carve.exe").wstring();
  std::wstring command_line = L"\"" + program + L"\" " + arguments;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  PROCESS_INFORMATION process{};
  const auto started = Clock::now();
  const BOOL created = CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(nul);
  if (!created) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  const auto ended = Clock::now();
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code == 0 ? Seconds(started, ended) : -1;
}

int FilesIn(const fs::path& folder) {
  int files = 0;
  for (const auto& file : fs::directory_iterator(folder)) files += file.is_regular_file();
  return files;
}

// The command-line scan of `image` into `pictures`: its whole run less that
// of a run that scans nothing (the process's start and end under Wine).
struct CarveFigures {
  double scan = -1;
  int pictures = 0;
};
CarveFigures CommandLineScan(const fs::path& image, const fs::path& pictures) {
  fs::remove_all(pictures);
  CarveFigures figures;
  const double empty = TimedCarve(L"--version");
  const double whole = TimedCarve(L"\"" + image.wstring() + L"\" \"" + pictures.wstring() + L"\"");
  if (empty < 0 || whole < 0) return figures;
  figures.scan = whole - empty;
  figures.pictures = FilesIn(pictures);
  fs::remove_all(pictures);
  return figures;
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

struct WindowFigures {
  double copy = 0, pause = 0, scan = 0, total = 0;
  int pictures = 0;
  bool finished = false;
};

// One recovery of `drive` into `pictures` in the window, as the user runs it.
bool RecoverInWindow(TApplication& application, const std::wstring& drive,
                     const fs::path& pictures, WindowFigures* figures) {
  BrowseForFolder = &ChooseFolder;
  chosen_folder = pictures.wstring();
  SendMessageW(Velmora->SpeedButton2->Handle(), BM_CLICK, 0, 0);
  if (Velmora->LabelDestDir->Caption() != chosen_folder) {
    std::fputs("recovery_bench: the destination folder could not be chosen\n", stderr);
    return false;
  }
  SendMessageW(Velmora->SpeedButton1->Handle(), BM_CLICK, 0, 0);
  TComboBox* list = Velmora->ComboBoxDevices;
  int entry = -1;
  for (int i = 0; i < list->Items.Count(); ++i) {
    if (list->Items.Strings(i) == drive) entry = i;
  }
  if (entry < 0) {
    std::fprintf(stderr, "recovery_bench: no removable drive %ls\n", drive.c_str());
    return false;
  }
  SendMessageW(list->Handle(), CB_SETCURSEL, entry, 0);

  const UINT_PTR timer = SetTimer(nullptr, 0, 1, &SampleCopy);
  const auto clicked = Clock::now();
  SendMessageW(Velmora->SpeedButtonDataBack->Handle(), BM_CLICK, 0, 0);
  const auto started_scan = Clock::now();
  KillTimer(nullptr, timer);
  // As the program's own message loop: handle each message as it comes.
  while (Velmora->IdThreadComponent1->Running()) {
    application.ProcessMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
  application.ProcessMessages();
  const auto finished = Clock::now();
  figures->finished = Velmora->Memo1->Lines.Text().find(L"file finished") != std::wstring::npos;
  figures->pictures = FilesIn(pictures);
  figures->copy = Seconds(clicked, copy_seen);
  figures->pause = Seconds(copy_seen, started_scan);
  figures->scan = Seconds(started_scan, finished);
  figures->total = Seconds(clicked, finished);
  return true;
}

void Report(const Card& card, double image_mb, const WindowFigures& window,
            const PlainFigures& plain, const CarveFigures& carve) {
  const double baseline = plain.copy + plain.read;
  const double scan_baseline = carve.scan + plain.deletion;
  std::printf("\n%ls %ls, %.0f MB: %d pictures (velmora-carve.exe %d), %s\n", card.drive.c_str(),
              card.image.filename().c_str(), image_mb, window.pictures, carve.pictures,
              window.finished ? "finished" : "NOT finished");
  std::printf("  copy (dd.exe)  %6.2f s  %5.0f MB/s   plain copy %6.2f s          ratio %5.2f\n",
              window.copy, image_mb / window.copy, plain.copy, window.copy / plain.copy);
  std::printf("  pause          %6.2f s\n", window.pause);
  std::printf(
      "  scan           %6.2f s  %5.0f MB/s   velmora-carve.exe %.2f s + deletion %.2f s  "
      "ratio %5.2f (to the plain read %.2f s: %.2f)\n",
      window.scan, image_mb / window.scan, carve.scan, plain.deletion,
      window.scan / scan_baseline, plain.read, window.scan / plain.read);
  std::printf(
      "  total          %6.2f s             plain copy + read %6.2f s   ratio %5.2f; "
      "without the pause %.2f\n",
      window.total, baseline, window.total / baseline, (window.total - window.pause) / baseline);
  const double parts = plain.copy + carve.scan + plain.deletion;
  std::printf(
      "  without the pause %6.2f s          plain copy + velmora-carve.exe + deletion %6.2f s   "
      "ratio %5.2f\n",
      window.total - window.pause, parts, (window.total - window.pause) / parts);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: recovery_bench SCRATCH LETTER:=IMAGE...\n", stderr);
    return 2;
  }
  const fs::path scratch = fs::path(argv[1]).make_preferred();
  std::vector<Card> cards;
  for (int i = 2; i < argc; ++i) {
    const std::wstring argument = argv[i];
    const std::size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos) {
      std::fprintf(stderr, "recovery_bench: expected LETTER:=IMAGE, got %ls\n", argv[i]);
      return 2;
    }
    cards.push_back({argument.substr(0, equals),
                     fs::path(argument.substr(equals + 1)).make_preferred()});
  }
  const fs::path temp = scratch / "temp";
  fs::remove_all(scratch);
  fs::create_directories(temp);
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  SetEnvironmentVariableW(L"TEMP", temp.c_str());

  TApplication application;
  Application = &application;
  application.MessageBoxHook = [](const std::wstring& text, const std::wstring&) {
    std::fprintf(stderr, "recovery_bench: message box: %ls\n", text.c_str());
  };
  application.Initialize();
  application.CreateForm(Velmora);
  Velmora->Show();
  application.ProcessMessages();

  std::printf("recovery_bench: whole recoveries in the window; baselines of the same run, "
              "the faster of before and after; MB = 10^6 bytes\n");
  bool all_finished = true;
  for (const Card& card : cards) {
    const double image_mb = static_cast<double>(fs::file_size(card.image)) / 1e6;
    const fs::path pictures = scratch / (L"pictures " + card.drive.substr(0, 1));
    const fs::path carve_pictures = scratch / "carve pictures";
    fs::create_directories(pictures);

    // Into the page cache first, so every side reads from memory.
    PlainFigures plain, plain_after;
    if (!PlainCopyAndRead(card.image, temp / "warm-up.img", &plain) ||
        !PlainCopyAndRead(card.image, temp / "baseline.img", &plain)) {
      std::fputs("recovery_bench: cannot copy the image for the baseline\n", stderr);
      return 1;
    }
    CarveFigures carve = CommandLineScan(card.image, carve_pictures);
    WindowFigures window;
    if (!RecoverInWindow(application, card.drive, pictures, &window)) return 1;

    // Once more after the recovery: the host's write-back of earlier copies
    // weighs on whichever runs first. The faster of each counts.
    if (PlainCopyAndRead(card.image, temp / "baseline.img", &plain_after)) {
      if (plain_after.copy + plain_after.read < plain.copy + plain.read) {
        plain.copy = plain_after.copy;
        plain.read = plain_after.read;
      }
      plain.deletion = std::min(plain.deletion, plain_after.deletion);
    }
    const CarveFigures carve_after = CommandLineScan(card.image, carve_pictures);
    if (carve.scan < 0 || (carve_after.scan >= 0 && carve_after.scan < carve.scan)) {
      carve = carve_after;
    }
    if (carve.scan < 0) {
      std::fputs("recovery_bench: velmora-carve.exe did not scan the image\n", stderr);
      return 1;
    }
    Report(card, image_mb, window, plain, carve);
    all_finished = all_finished && window.finished;
    fs::remove_all(pictures);
  }
  application.DestroyForms();
  Application = nullptr;
  fs::remove_all(scratch);
  return all_finished ? 0 : 1;
}
