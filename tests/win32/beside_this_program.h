#pragma once
// Test programs lie beside Velmora.exe (see CMAKE_RUNTIME_OUTPUT_DIRECTORY).
#include <windows.h>

#include <string>

// The full path of the file `name` in this program's folder.
inline std::wstring BesideThisProgram(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + name;
}
