// The child process runner with real children, a real pipe and the main
// form's memo: what the memo is given, what is started, which handles stay.
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/MainVelmora.h"
#include "imaging/child_process_runner.h"
#include "imaging/recovery_state.h"
#include "tests/support/test_support.h"
#include "tests/win32/beside_this_program.h"
#include "tests/win32/numbered_lines.h"
#include "tests/win32/sparse_file.h"

namespace {

const std::wstring kHeading = L"Create a temporary disk image...";

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Every text the memo's window is given, in order, seen by a subclass of it.
// The pipe's two ends as they were while the text was shown.
std::vector<std::wstring> shown;
HANDLE read_end_while_shown = nullptr;
HANDLE write_end_while_shown = nullptr;
WNDPROC memo_procedure = nullptr;
LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_SETTEXT) {
    shown.push_back(reinterpret_cast<const wchar_t*>(l));
    read_end_while_shown = OutputPipeRead;
    write_end_while_shown = OutputPipeWrite;
  }
  return CallWindowProcW(memo_procedure, window, message, w, l);
}

// The handles this process holds, from the system's handle table: Wine's
// GetProcessHandleCount answers 0 whatever is open.
struct HandleTableEntry {
  USHORT process_id;
  USHORT creator_back_trace_index;
  UCHAR object_type;
  UCHAR attributes;
  USHORT handle;
  void* object;
  ULONG granted_access;
};
struct HandleTable {
  ULONG count;
  HandleTableEntry entries[1];
};
constexpr SYSTEM_INFORMATION_CLASS kSystemHandleInformation =
    static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

int HandleCount() {
  std::vector<char> buffer(1 << 20);
  NTSTATUS status;
  while ((status = NtQuerySystemInformation(kSystemHandleInformation, buffer.data(),
                                            static_cast<ULONG>(buffer.size()), nullptr)) ==
         kInfoLengthMismatch) {
    buffer.resize(buffer.size() * 2);
  }
  EXPECT_EQ(status, 0);
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const auto me = static_cast<USHORT>(GetCurrentProcessId());
  int count = 0;
  for (ULONG i = 0; i < table->count; ++i) count += table->entries[i].process_id == me;
  EXPECT_GT(count, 0);
  return count;
}

bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application = &application;
    application.Initialize();
    application.CreateForm(Velmora);
    Velmora->Show();
    application.ProcessMessages();
    memo = Velmora->Memo1;
    memo->Lines.SetText(L"before");
    shown.clear();
    memo_procedure = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        memo->Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordingProcedure)));
  }
  void TearDown() override {
    if (ChildProcess.hProcess != nullptr) TerminateProcess(ChildProcess.hProcess, 0);
    SetWindowLongPtrW(memo->Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(memo_procedure));
    application.DestroyForms();
    MSG left;
    while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
    Application = nullptr;
    Velmora = nullptr;
  }

  int Run(const std::wstring& program, const std::string& arguments) {
    return RunCaptured(Narrow(program).c_str(), arguments.c_str(), memo, kHeading);
  }

  // The chunks the runner showed, each checked to stand behind the heading.
  std::vector<std::string> ShownChunks() const {
    std::vector<std::string> chunks;
    for (const std::wstring& text : shown) {
      EXPECT_EQ(text.compare(0, kHeading.size(), kHeading), 0) << Narrow(text);
      chunks.push_back(Narrow(text.substr(kHeading.size())));
    }
    return chunks;
  }
  std::string AllShown() const {
    std::string all;
    for (const std::string& chunk : ShownChunks()) all += chunk;
    return all;
  }

  static void ExpectNothingHeld() {
    EXPECT_EQ(ChildProcess.hProcess, nullptr);
    EXPECT_EQ(ChildProcess.hThread, nullptr);
    EXPECT_EQ(ChildProcess.dwProcessId, 0u);
    EXPECT_EQ(ChildProcess.dwThreadId, 0u);
    EXPECT_EQ(OutputPipeRead, nullptr);
    EXPECT_EQ(OutputPipeWrite, nullptr);
  }

  TApplication application;
  TMemo* memo = nullptr;
  const std::wstring child = BesideThisProgram(L"runner_child.exe");
};

TEST_F(RunnerTest, ChildThatWritesNothingLeavesTheLogUntouched) {
  EXPECT_EQ(Run(child, "silent"), 1);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(memo->Lines.Text(), L"before");
  ExpectNothingHeld();
}

// 5000 bytes in one write: more than a chunk takes, so the drain reads them
// in pieces, and each piece replaces the last.
TEST_F(RunnerTest, OutputLargerThanAChunkArrivesInChunksAndTheLastOneStays) {
  EXPECT_EQ(Run(child, "burst 5000"), 1);
  const std::vector<std::string> chunks = ShownChunks();
  ASSERT_GE(chunks.size(), 6u);
  for (const std::string& chunk : chunks) {
    EXPECT_GT(chunk.size(), 0u);
    EXPECT_LE(chunk.size(), 999u);
  }
  EXPECT_EQ(AllShown(), NumberedLines(5000));
  EXPECT_EQ(memo->Lines.Text(), kHeading + Widen(chunks.back()));
}

// Both streams share the pipe, in the order written; the child's last write
// comes right before it ends.
TEST_F(RunnerTest, OutputWrittenJustBeforeTheEndIsShownBeforeTheCallReturns) {
  EXPECT_EQ(Run(child, "both"), 1);
  EXPECT_EQ(AllShown(), "out;err");
  const std::wstring text = memo->Lines.Text();
  EXPECT_EQ(text.substr(text.size() - 3), L"err");
  ExpectNothingHeld();
}

// The child holds the pipe's write end as its output, and not the read end.
TEST_F(RunnerTest, OnlyTheWriteEndOfThePipeIsInherited) {
  EXPECT_EQ(Run(child, "pipes"), 1);
  std::istringstream pipes(AllShown());
  std::string word;
  pipes >> word;
  ASSERT_EQ(word, "pipes");
  std::set<std::uintptr_t> held;
  for (std::uintptr_t value; pipes >> value;) held.insert(value);
  ASSERT_NE(write_end_while_shown, nullptr);
  EXPECT_EQ(held.count(reinterpret_cast<std::uintptr_t>(write_end_while_shown)), 1u)
      << "the child's output";
  EXPECT_EQ(held.count(reinterpret_cast<std::uintptr_t>(read_end_while_shown)), 0u)
      << "the read end was inherited";
  ExpectNothingHeld();
}

// The child's own command line, as the runner formed it, shown directly
// behind the heading.
TEST_F(RunnerTest, CommandLineIsTheQuotedProgramOneBlankAndTheArgumentText) {
  ScratchFolder scratch;
  const std::filesystem::path blank_folder = scratch.path() / "folder with blanks";
  std::filesystem::create_directories(blank_folder);
  const std::filesystem::path blank_child = blank_folder / "runner child.exe";
  std::filesystem::copy_file(child, blank_child);

  struct Case {
    std::wstring program;
    std::string arguments;
  };
  const Case cases[] = {
      {child, "echo plain"},
      {child, " echo after a blank"},  // two blanks after the closing quote
      {blank_child.wstring(), "echo from a folder with blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    shown.clear();
    ASSERT_EQ(Run(c.program, c.arguments), 1);
    const std::string expected = "\"" + Narrow(c.program) + "\" " + c.arguments;
    EXPECT_EQ(memo->Lines.Text(), kHeading + Widen(expected));
  }
}

TEST_F(RunnerTest, MissingProgramGivesZeroAndLeavesNoTrace) {
  const std::wstring missing = BesideThisProgram(L"no_such_program.exe");
  ASSERT_EQ(Run(missing, "echo"), 0);  // once, so that lazily opened handles are open
  const int handles_before = HandleCount();
  EXPECT_EQ(Run(missing, "echo"), 0);
  EXPECT_EQ(HandleCount(), handles_before);
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(memo->Lines.Text(), L"before");
  ExpectNothingHeld();
}

// The command line's 999 bytes: one that fits runs, one byte more is refused
// before anything starts.
TEST_F(RunnerTest, CommandLineOverNineHundredNinetyNineBytesIsRefused) {
  const std::size_t fixed = Narrow(child).size() + 3 + 5;  // quotes, blank, "echo "
  for (const std::size_t total : {std::size_t{999}, std::size_t{1000}, std::size_t{1500}}) {
    SCOPED_TRACE(total);
    shown.clear();
    memo->Lines.SetText(L"before");
    shown.clear();
    const std::string arguments = "echo " + std::string(total - fixed, 'x');
    const int result = Run(child, arguments);
    if (total <= 999) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(AllShown(), "\"" + Narrow(child) + "\" " + arguments);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(memo->Lines.Text(), L"before");
    }
    ExpectNothingHeld();
  }
}

// A stop as the stop commands make it: from a handler that runs inside the
// runner's dispatch, once the child is up and has written.
struct Stop {
  bool done = false;
  HANDLE held[4] = {};
  TMemo* memo = nullptr;
};
Stop stop;

void CALLBACK StopOnceTheChildWaits(HWND, UINT, UINT_PTR timer, DWORD) {
  if (stop.done || ChildProcess.hProcess == nullptr) return;
  if (stop.memo->Lines.Text().find(L"waiting") == std::wstring::npos) return;
  stop.done = true;
  KillTimer(nullptr, timer);
  stop.held[0] = OutputPipeRead;
  stop.held[1] = OutputPipeWrite;
  stop.held[2] = ChildProcess.hThread;
  stop.held[3] = ChildProcess.hProcess;
  TerminateProcess(ChildProcess.hProcess, 0);
  stop.memo->Lines.SetText(L"stopped");
}

TEST_F(RunnerTest, StopDuringTheLoopEndsTheCallWithEveryHandleClosed) {
  EXPECT_EQ(Run(child, "silent"), 1);  // once, so that lazily opened handles are open
  const int handles_before = HandleCount();
  stop = Stop{};
  stop.memo = memo;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, StopOnceTheChildWaits);
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(Run(child, "wait"), 1);
  KillTimer(nullptr, timer);

  ASSERT_TRUE(stop.done);
  const char* const names[] = {"read end", "write end", "thread", "process"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(stop.held[i], nullptr) << names[i];
    EXPECT_FALSE(IsOpen(stop.held[i])) << names[i];
  }
  ExpectNothingHeld();
  EXPECT_EQ(HandleCount(), handles_before);
  EXPECT_EQ(memo->Lines.Text(), L"stopped");  // the child wrote nothing after
}

// A wait that fails (the process handle is no longer valid) must end the
// loop, not repeat it: a handler takes the real handle away, leaving one
// that no wait accepts, and ends the child itself.
HANDLE taken_process = nullptr;

void CALLBACK TakeTheProcessHandle(HWND, UINT, UINT_PTR timer, DWORD) {
  if (taken_process != nullptr || ChildProcess.hProcess == nullptr) return;
  KillTimer(nullptr, timer);
  taken_process = ChildProcess.hProcess;
  ChildProcess.hProcess = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x7FFFFF0));
}

TEST_F(RunnerTest, FailingWaitEndsTheLoop) {
  taken_process = nullptr;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, TakeTheProcessHandle);
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(Run(child, "wait"), 1);
  KillTimer(nullptr, timer);
  ASSERT_NE(taken_process, nullptr);
  EXPECT_EQ(WaitForSingleObject(taken_process, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // still up
  TerminateProcess(taken_process, 0);
  CloseHandle(taken_process);
  ExpectNothingHeld();
}

// dd.exe through the runner, as the recovery runs it: its progress shows in
// the log while it copies. The input is far too large to be copied before
// the stop, which comes once a progress line has shown with dd still running.
struct ProgressWatch {
  bool seen_while_running = false;
  DWORD process_id = 0;
  TMemo* memo = nullptr;
};
ProgressWatch watch;

void CALLBACK StopOnceProgressShows(HWND, UINT, UINT_PTR timer, DWORD) {
  if (watch.seen_while_running || ChildProcess.hProcess == nullptr) return;
  const std::wstring text = watch.memo->Lines.Text();
  if (text.find(L" bytes (") == std::wstring::npos ||
      text.find(L" copied, ") == std::wstring::npos) {
    return;
  }
  if (WaitForSingleObject(ChildProcess.hProcess, 0) != WAIT_TIMEOUT) return;
  watch.seen_while_running = true;
  watch.process_id = ChildProcess.dwProcessId;
  KillTimer(nullptr, timer);
  TerminateProcess(ChildProcess.hProcess, 0);
}

// Whether any process is `id` or was started by it.
bool ProcessOrChildrenLeft(DWORD id) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    found = found || entry.th32ProcessID == id || entry.th32ParentProcessID == id;
  }
  CloseHandle(snapshot);
  return found;
}

TEST_F(RunnerTest, CopyToolProgressShowsWhileItCopiesAndAStopEndsIt) {
  ScratchFolder scratch;
  const std::wstring input = (scratch.path() / "huge.img").wstring();
  ASSERT_TRUE(MakeSparseFile(input, std::uint64_t{64} << 30, {}));
  const std::string arguments = " --progress if=" + Narrow(input) + " of=NUL bs=1M";
  watch = ProgressWatch{};
  watch.memo = memo;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, StopOnceProgressShows);
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(Run(BesideThisProgram(L"dd.exe"), arguments), 1);
  KillTimer(nullptr, timer);

  EXPECT_TRUE(watch.seen_while_running) << Narrow(memo->Lines.Text());
  EXPECT_FALSE(ProcessOrChildrenLeft(watch.process_id));
  for (const std::string& chunk : ShownChunks()) {
    EXPECT_NE(chunk.find(" MiB) copied, "), std::string::npos) << chunk;
  }
  ExpectNothingHeld();
}

}  // namespace
