// What the application's exception display shows, and under which title.
#include <gtest/gtest.h>

#include <memory>

#include "vcl/system.h"

namespace {

// Builds a chain from the outside in: the first message is the outermost, and a null inner
// exception ends the chain.
std::shared_ptr<const Exception> Wrap(const wchar_t* message,
                                      std::shared_ptr<const Exception> inner = nullptr) {
  return std::make_shared<Exception>(message, std::move(inner));
}

TEST(ExceptionDisplay, TextRules) {
  struct Case {
    std::shared_ptr<const Exception> exception;
    const wchar_t* shown;
  };
  // A full stop is added when the last character comes after "." in character order. "!", ")" and
  // the blank come before it, so those texts stay as they are, and an empty text gets nothing. In
  // a chain the deepest message that is not empty is shown, so an empty inner one gives way to
  // "middle".
  const Case cases[] = {
      {Wrap(L"Cannot open file"), L"Cannot open file."},  // a letter: "." appended
      {Wrap(L"Error 5"), L"Error 5."},                    // a digit too
      {Wrap(L"Done."), L"Done."},                         // not after another "."
      {Wrap(L"Really!"), L"Really!"},
      {Wrap(L"(see above)"), L"(see above)"},
      {Wrap(L"trailing blank "), L"trailing blank "},
      {Wrap(L"colon:"), L"colon:."},  // ":" comes after "." in character order
      {Wrap(L""), L""},
      {Wrap(L"outer", Wrap(L"inner")), L"inner."},               // the innermost message
      {Wrap(L"outer", Wrap(L"middle", Wrap(L""))), L"middle."},  // ... that is not empty
      {Wrap(L"", Wrap(L"")), L""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExceptionDisplayText(*c.exception), c.shown);
}

TEST(ExceptionDisplay, OnlyTheAbortKindIsSilent) {
  EXPECT_TRUE(EAbort().IsSilent());
  EXPECT_FALSE(Exception(L"x").IsSilent());
}

TEST(ApplicationTitle, FileNameCutAtItsFirstDotWithLaterLettersLowered) {
  struct Case {
    const wchar_t* exe;
    const wchar_t* title;
  };
  // The folders are dropped first, with either kind of slash, and the rest is cut at the first
  // dot, so a version in the name goes too. The first letter keeps its case, which is why
  // "velmora" stays small while "NoDot" becomes "Nodot".
  const Case cases[] = {
      {L"C:\\Program Files\\Velmora\\Velmora.exe", L"Velmora"},
      {L"C:\\Tools\\VELMORA.EXE", L"Velmora"},
      {L"D:\\x\\velmora.1.0.2.exe", L"velmora"},
      {L"Z:/build/bin/window_tests.exe", L"window_tests"},
      {L"NoDot", L"Nodot"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplicationTitleFromExeName(c.exe), c.title) << c.exe;
}

}  // namespace
