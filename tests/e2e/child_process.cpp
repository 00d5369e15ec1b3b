/*
 * Starts a program with stdin on the null device and its output in two files, then follows it to
 * its end, through Win32 calls on Windows and posix_spawn elsewhere. The constructor records
 * whether the start worked, and the other methods do nothing to a child that never started.
 * Whichever call first collects the exit status stores it and marks the child ended, so later
 * calls answer from memory. The output files are complete only after that, which is why RunToEnd
 * waits before it reads them.
 */
#include "tests/e2e/child_process.h"

#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char** environ;
#endif

namespace {

#ifdef _WIN32
// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two that read back as one, and one that escapes
    // the quote.
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text.push_back(c);
  }
  // Doubled, or the last one would escape the closing quote and the next argument would run into
  // this one.
  text.append(2 * backslashes, L'\\');
  text.push_back(L'"');
  return text;
}

HANDLE OpenInheritable(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

#ifdef _WIN32

ChildProcess::ChildProcess(const fs::path& program, const std::vector<fs::path>& arguments,
                           const fs::path& output, const fs::path& errors, bool interruptible) {
  // A console event reaches every process attached to the console; the one
  // Wine gives a program run from a Unix shell accepts none.
  if (interruptible) {
    // A process can be attached to one console at a time, so AllocConsole fails unless the old one
    // is let go first.
    FreeConsole();
    AllocConsole();
  }
  std::wstring command = Quoted(program.wstring());
  for (const fs::path& argument : arguments) command += L" " + Quoted(argument.wstring());

  HANDLE input = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = OpenInheritable(output.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = OpenInheritable(errors.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  if (input != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    const DWORD flags = interruptible ? 0 : CREATE_NO_WINDOW;
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The TRUE
    // lets the child inherit the three handles.
    started_ = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                              &startup, &process) != 0;
    if (started_) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
    }
  }
  // The child holds its own copies by now; these are closed whether or not it started.
  for (HANDLE handle : {input, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

ChildProcess::~ChildProcess() {
  if (!started_) return;
  if (Running()) TerminateProcess(process_, 1);
  // TerminateProcess only asks for the end, so wait for it before giving up the handle.
  Wait();
  CloseHandle(process_);
}

bool ChildProcess::Running() {
  return started_ && !ended_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void ChildProcess::Interrupt() {
  if (!started_ || ended_) return;
  // Set only now: a child inherits the setting, and would ignore it too.
  SetConsoleCtrlHandler(nullptr, TRUE);
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
}

// Gives 0 for a child that never started, so started() has to be checked first.
int ChildProcess::Wait() {
  if (started_ && !ended_) {
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    ended_ = true;
  }
  return status_;
}

#else

ChildProcess::ChildProcess(const fs::path& program, const std::vector<fs::path>& arguments,
                           const fs::path& output, const fs::path& errors, bool) {
  std::vector<std::string> texts = {program.string()};
  for (const fs::path& argument : arguments) texts.push_back(argument.string());
  std::vector<char*> argv;
  // argv points into `texts`, which must neither grow nor go away before the spawn.
  for (std::string& text : texts) argv.push_back(&text[0]);
  argv.push_back(nullptr);

  // O_NOCTTY: a terminal given as stdout or stderr must not become the
  // child's controlling terminal.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), flags, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), flags, 0644);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than -1, and takes argv[0] as a path without
  // searching PATH.
  started_ = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (!started_) return;
  if (Running()) kill(pid_, SIGKILL);
  Wait();
}

bool ChildProcess::Running() {
  if (!started_ || ended_) return false;
  int status = 0;
  // WNOHANG gives 0 while the child runs. Getting its id back reaps it, so the status must be kept
  // here: it cannot be fetched again.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // An exit with 130 gives 130, while death by SIGINT gives -2.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  ended_ = true;
  return false;
}

int ChildProcess::Wait() {
  if (started_ && !ended_) {
    int status = 0;
    // A signal handled by the test can interrupt the wait; the child is still there, so wait
    // again.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    ended_ = true;
  }
  return status_;
}

void ChildProcess::Interrupt() {
  if (started_ && !ended_) kill(pid_, SIGINT);  // a reaped id may be another's now
}

#endif

std::string ReadOutput(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef _WIN32
  // The C runtime writes text-mode streams with "\r\n".
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '\r' right before '\n' is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines.push_back(text[i]);
  }
  text = lines;
#endif
  return text;
}

Finished RunToEnd(const fs::path& program, const std::vector<fs::path>& arguments,
                  const fs::path& folder) {
  const fs::path output = folder / "stdout.txt";
  const fs::path errors = folder / "stderr.txt";
  ChildProcess child(program, arguments, output, errors);
  if (!child.started()) return {-1000, "", "the program could not be started"};
  const int exit_code = child.Wait();
  return {exit_code, ReadOutput(output), ReadOutput(errors)};
}
