/*
 * Fills one new file and keeps the first error; Finish still closes the file after a failed write,
 * and then reports that earlier error.
 */
#include "tools/carve/text_output.h"

#include <cerrno>

bool TextOutput::Create(const NativePath& path) {
  path_ = path;
  file_ = CreateExclusive(path, &error_);
  return file_.IsOpen();
}

void TextOutput::Write(const std::string& text) {
  if (error_ != 0 || !file_.IsOpen()) return;
  if (!file_.WriteAll(text.data(), text.size())) error_ = errno != 0 ? errno : EIO;
}

bool TextOutput::Finish() {
  if (file_.IsOpen() && !file_.Close() && error_ == 0) error_ = errno != 0 ? errno : EIO;
  return error_ == 0;
}
