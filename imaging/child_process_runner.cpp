#include <windows.h>

#include "imaging/child_process_runner.h"

#include <cstring>

#include "carving/fixed_text.h"
#include "imaging/recovery_state.h"
#include "vcl/forms.h"
#include "winapi/text_conversion.h"

namespace {

constexpr DWORD kPipeBufferSize = 25000;
constexpr int kCommandLineSize = 1000;
constexpr int kChunkSize = 1000;
// How much of the end of the child's output is kept for its caller: the copy
// tool's summary and failure line, well within it.
constexpr std::size_t kOutputTailSize = 8192;

// The child gets the write end as stdout and stderr; only that end is
// inherited. A child that held the read end too could take its own output
// away from the log.
bool CreateOutputPipe() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &attributes, kPipeBufferSize)) return false;
  if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    return false;
  }
  OutputPipeRead = read_end;
  OutputPipeWrite = write_end;
  return true;
}

void CloseOutputPipe() {
  CloseHandle(OutputPipeRead);
  CloseHandle(OutputPipeWrite);
  OutputPipeRead = nullptr;
  OutputPipeWrite = nullptr;
}

// No window, no standard input, stdout and stderr mixed on the pipe.
STARTUPINFOW ChildStartup() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = nullptr;
  startup.hStdOutput = OutputPipeWrite;
  startup.hStdError = OutputPipeWrite;
  return startup;
}

// Shows every chunk waiting in the pipe, each replacing the last, with the
// messages dispatched around each so a stop can cut in.
void DrainOutput(TMemo* log, const std::wstring& heading, std::string* tail) {
  char chunk[kChunkSize];
  while (ReadPipeChunk(OutputPipeRead, chunk, kChunkSize) > 0) {
    if (tail != nullptr) {
      *tail += chunk;
      if (tail->size() > kOutputTailSize) tail->erase(0, tail->size() - kOutputTailSize);
    }
    Application->ProcessMessages();
    log->Lines.SetText(heading + WideFromAnsi(chunk));
    Application->ProcessMessages();
  }
}

}  // namespace

int ReadPipeChunk(HANDLE pipe, char* buffer, int size) {
  if (size <= 0) return 0;
  std::memset(buffer, 0, static_cast<std::size_t>(size));
  if (size == 1) return 0;  // no room beside the closing zero
  char scratch = 0;
  DWORD peeked = 0;
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, &scratch, 1, &peeked, &available, nullptr)) return 0;
  if (available == 0) return 0;
  DWORD read = 0;
  if (!ReadFile(pipe, buffer, static_cast<DWORD>(size - 1), &read, nullptr)) return 0;
  return static_cast<int>(read);
}

int RunCaptured(const char* program, const char* arguments, TMemo* log,
                const std::wstring& heading, CopyEnd* end) {
  if (end != nullptr) *end = CopyEnd{};
  // A command line that does not fit is refused whole rather than cut: a cut
  // one would run the tool with other arguments than the caller gave.
  char command_line[kCommandLineSize];
  if (!FormatFixed(command_line, "\"%s\" %s", program, arguments)) return 0;
  std::wstring wide_command_line = WideFromAnsi(command_line);  // never longer than its 8-bit form
  if (wide_command_line.empty()) return 0;

  if (!CreateOutputPipe()) return 0;
  STARTUPINFOW startup = ChildStartup();
  if (!CreateProcessW(nullptr, &wide_command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &ChildProcess)) {
    ChildProcess = PROCESS_INFORMATION{};
    CloseOutputPipe();
    return 0;
  }

  // The wait comes before the drain, so what the child wrote before it ended
  // is shown before the loop ends. A failing wait (the handle is gone) counts
  // as the end, or the loop would never leave.
  DWORD waited;
  do {
    Application->ProcessMessages();
    waited = WaitForSingleObject(ChildProcess.hProcess, 1);
    DrainOutput(log, heading, end != nullptr ? &end->output_tail : nullptr);
  } while (waited == WAIT_TIMEOUT);

  if (end != nullptr) {
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(ChildProcess.hProcess, &exit_code)) exit_code = 1;
    end->started = true;
    end->exit_code = exit_code;
  }
  CloseOutputPipe();
  CloseHandle(ChildProcess.hThread);
  CloseHandle(ChildProcess.hProcess);
  ChildProcess = PROCESS_INFORMATION{};
  return 1;
}
