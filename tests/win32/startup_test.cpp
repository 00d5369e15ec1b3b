// Velmora.exe as the user starts it: a real process with its own window on the
// (virtual) display, found from outside and closed like a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/win32/beside_this_program.h"

namespace {

// Runs the program as a separate process and checks its first window from outside: caption, client
// size, style bits and centring, then a posted close that must end it with exit code 0.
// RunningProgram holds the process for the length of one test, and its WaitForWindow hands a
// WindowSearch through EnumWindows to the callback, which matches windows by process id. The
// process handle means something only when started() is true, so the test asserts that before it
// waits.
struct WindowSearch {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK FindVisibleWindowOf(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<WindowSearch*>(lparam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Windows of the process that are still hidden are passed over, so a match is something the user
  // can see.
  if (owner == search->process_id && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A started Velmora.exe, ended on every path out of a test.
class RunningProgram {
 public:
  RunningProgram() {
    // The quotes keep a folder name with blanks in one piece. CreateProcessW may write into the
    // command line, so it gets a modifiable string.
    std::wstring command = L"\"" + BesideThisProgram(L"Velmora.exe") + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process_) != 0;
  }
  ~RunningProgram() {
    if (!started_) return;
    // A zero timeout only asks whether the process still runs.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  // A copy would close the same two handles again.
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return started_; }
  HANDLE process() const { return process_.hProcess; }

  // Wine under load can take several seconds to show the first window.
  HWND WaitForWindow(DWORD timeout_ms) const {
    for (DWORD waited = 0; waited < timeout_ms; waited += 50) {
      WindowSearch search = {process_.dwProcessId, nullptr};
      EnumWindows(FindVisibleWindowOf, reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) return search.found;
      // This wait is also the pause between two searches. It ends early when the process has
      // ended, since no window can come then.
      if (WaitForSingleObject(process_.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
  }

 private:
  PROCESS_INFORMATION process_ = {};
  bool started_ = false;
};

TEST(Startup, MainWindowOpensCentredAndClosingItEndsTheProgramWithZero) {
  RunningProgram program;
  ASSERT_TRUE(program.started()) << "CreateProcess failed: " << GetLastError();
  HWND window = program.WaitForWindow(60000);
  ASSERT_NE(window, nullptr) << "no window appeared";

  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  EXPECT_STREQ(caption, L"Velmora 1.0.2");

  RECT client = {};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 765);
  EXPECT_EQ(client.bottom - client.top, 419);

  const LONG style = GetWindowLongW(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);

  RECT frame = {};
  GetWindowRect(window, &frame);
  const int expected_left = (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2;
  const int expected_top = (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2;
  EXPECT_NEAR(frame.left, expected_left, 1);
  EXPECT_NEAR(frame.top, expected_top, 1);

  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(program.process(), 30000), WAIT_OBJECT_0)
      << "the program did not end";
  // Starts at 1 so that a failed query cannot pass for a clean exit.
  DWORD exit_code = 1;
  GetExitCodeProcess(program.process(), &exit_code);
  EXPECT_EQ(exit_code, 0u);
}

}  // namespace
