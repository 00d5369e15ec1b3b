#pragma once
// A new text file written piece by piece; never replaces an existing file. A
// failed write is remembered, and the rest is then dropped, so the caller
// checks once, at the end.

#include <string>

#include "carving/native_file.h"

class TextOutput {
 public:
  // False, with `error()` set, when the file exists or cannot be created.
  bool Create(const NativePath& path);
  void Write(const std::string& text);
  // Closes the file. False when any write or the close failed.
  bool Finish();

  const NativePath& path() const { return path_; }
  int error() const { return error_; }  // errno value of the first failure

 private:
  NativeFile file_;
  NativePath path_;
  int error_ = 0;
};
