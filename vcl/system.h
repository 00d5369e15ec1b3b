#pragma once
// The roots of the class library: the base object, the event type, and the
// exceptions that event handlers raise and the application displays.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event: the handler gets the object that raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// The class library's exception. It may wrap the exception it was raised in
// answer to; the display shows the innermost message that is not empty.
class Exception : public std::exception {
 public:
  explicit Exception(std::wstring message, std::shared_ptr<const Exception> inner = nullptr)
      : message_(std::move(message)), inner_(std::move(inner)) {}

  const std::wstring& Message() const { return message_; }
  const Exception* InnerException() const { return inner_.get(); }
  // The kind that the display drops without a word.
  virtual bool IsSilent() const { return false; }
  const char* what() const noexcept override { return "Exception"; }

 private:
  std::wstring message_;
  std::shared_ptr<const Exception> inner_;
};

// Raised to leave a handler quietly.
class EAbort : public Exception {
 public:
  EAbort() : Exception(L"Operation aborted") {}
  bool IsSilent() const override { return true; }
};

// The text that the exception display shows: the innermost non-empty message,
// with a "." appended when it ends in a character after "." (a letter, a digit).
std::wstring ExceptionDisplayText(const Exception& exception);

// The application title as message boxes show it: the program's file name
// without its folder, cut at its first ".", all letters after the first in
// lower case ("C:\Tools\VELMORA.EXE" gives "Velmora").
std::wstring ApplicationTitleFromExeName(const std::wstring& exe_name);
