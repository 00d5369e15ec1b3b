#pragma once
// A program run by a test as a real child process: arguments as paths (UTF-16
// on Windows), stdin from the null device, stdout and stderr into files.

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class ChildProcess {
 public:
  // Starts `program`; check started(). `output` and `errors` are opened for
  // writing as its stdout and stderr: files, or a terminal device. On Windows
  // an `interruptible` child shares a new console with the test, the only way
  // a Ctrl-C can reach it.
  ChildProcess(const fs::path& program, const std::vector<fs::path>& arguments,
               const fs::path& output, const fs::path& errors, bool interruptible = false);
  // Kills and reaps a child still running, so no test leaves one behind.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  // False once it has ended (Wait then returns at once).
  bool Running();
  // Waits for the end: the exit code, or minus the signal number that ended it.
  int Wait();
  // Sends what Ctrl-C sends, unless the child has ended: SIGINT, or on
  // Windows CTRL_C_EVENT to the console, which the test ignores from then on.
  void Interrupt();

 private:
  bool started_ = false;
  bool ended_ = false;
  int status_ = 0;
#ifdef _WIN32
  void* process_ = nullptr;
#else
  int pid_ = -1;
#endif
};

struct Finished {
  int exit_code;
  std::string output;  // stdout; on Windows with "\r\n" made "\n"
  std::string errors;  // stderr, likewise
};

// Runs `program` to its end with stdout and stderr in files under `folder`.
Finished RunToEnd(const fs::path& program, const std::vector<fs::path>& arguments,
                  const fs::path& folder);

// A text file as written by a child, line ends made "\n".
std::string ReadOutput(const fs::path& path);
