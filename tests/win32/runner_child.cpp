// A child for the runner's tests: does one thing on its standard output and
// error, chosen by its first argument, and ends.
//   silent        writes nothing
//   burst N       writes N bytes of numbered lines in one write
//   both          writes "out;" to stdout, then "err" to stderr
//   echo ...      writes its own command line as it received it
//   wait          writes "waiting", then sleeps until it is ended
//   pipes         writes "pipes" and the value of every pipe handle it holds
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/win32/numbered_lines.h"

namespace {

void Write(DWORD stream, const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string CommandLineAsAnsi() {
  const wchar_t* wide = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, &text[0], size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size) - 1);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "silent") return 0;
  if (mode == "burst" && argc > 2) {
    Write(STD_OUTPUT_HANDLE, NumberedLines(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (mode == "both") {
    Write(STD_OUTPUT_HANDLE, "out;");
    Write(STD_ERROR_HANDLE, "err");
    return 0;
  }
  if (mode == "echo") {
    Write(STD_OUTPUT_HANDLE, CommandLineAsAnsi());
    return 0;
  }
  if (mode == "pipes") {
    // Inherited handles keep their values, so the parent can tell its own
    // handles among these.
    std::string text = "pipes";
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
      if (GetFileType(reinterpret_cast<HANDLE>(value)) == FILE_TYPE_PIPE) {
        text += " " + std::to_string(value);
      }
    }
    Write(STD_OUTPUT_HANDLE, text);
    return 0;
  }
  if (mode == "wait") {
    Write(STD_OUTPUT_HANDLE, "waiting");
    Sleep(INFINITE);
  }
  return 2;
}
