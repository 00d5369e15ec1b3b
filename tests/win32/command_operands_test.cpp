// The copy tool's command line: what goes in, and what is refused before
// anything is started.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imaging/command_operands.h"

namespace {

// The folder ends in a backslash because the tool's name is put straight after it. It holds a
// blank on purpose: the program path comes back without quotes, and the runner adds them.
const wchar_t kFolder[] = L"C:\\Program Files\\Velmora\\";
const wchar_t kDevice[] = L"\\\\?\\Device\\Harddisk1";
const wchar_t kImage[] = L"C:\\users\\me\\Temp\\RodAdozeRido\\Fennick.img";

TEST(CopyCommand, HoldsTheToolTheDriveAndTheQuotedImage) {
  char program[200];
  char arguments[2000];
  // An assertion that stops the test, since the two buffers are worth reading only after kNone.
  ASSERT_EQ(FormCopyCommand(kFolder, kDevice, kImage, program, arguments), CommandRefusal::kNone);
  EXPECT_STREQ(program, "C:\\Program Files\\Velmora\\dd.exe");
  // The device stands bare while the image is quoted. A blank in the image path is therefore
  // harmless, but one in the device would split the operand in two, hence the device refusals
  // tested below.
  EXPECT_STREQ(arguments,
               " --progress if=\\\\?\\Device\\Harddisk1 "
               "of=\"C:\\users\\me\\Temp\\RodAdozeRido\\Fennick.img\" bs=1M conv=noerror,sync");
}

TEST(CopyCommand, RefusesWhatWouldNotFitOrWouldChangeTheCommandLine) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "every character has its counterpart in UTF-8";
  // One such name takes the program path to 3 + 200 + 1 + 6 = 210 bytes, past the 199 that fit
  // beside the terminator. Five of them in the image path exceed 999 bytes by themselves while the
  // program path stays short, so that case can only be kTooLong.
  const std::wstring long_name(200, L'x');
  struct Case {
    const char* what;
    std::wstring folder, device, image;
    CommandRefusal refusal;
  };
  // U+FF02 is the full-width quotation mark, which a best-fit conversion to the code page may turn
  // into a plain quote. In an image path that quote would close the operand early and let the rest
  // pass as a second "of=".
  const Case cases[] = {
      {"a device with a blank", kFolder, L"\\\\?\\Device\\Hard disk1", kImage,
       CommandRefusal::kDevicePath},
      {"a device with a quote", kFolder, L"\\\\?\\Device\\x\" of=C:\\boot.ini", kImage,
       CommandRefusal::kDevicePath},
      {"a device with a tab", kFolder, L"\\\\?\\Device\\x\tof=y", kImage,
       CommandRefusal::kDevicePath},
      {"a device with a line feed", kFolder, L"\\\\?\\Device\\x\n", kImage,
       CommandRefusal::kDevicePath},
      {"an empty device", kFolder, L"", kImage, CommandRefusal::kDevicePath},
      {"a device that best fit would make a quote", kFolder, L"\\\\?\\Device\\x\xFF02", kImage,
       CommandRefusal::kDevicePath},
      {"a program folder over 199 bytes", L"C:\\" + long_name + L"\\", kDevice, kImage,
       CommandRefusal::kProgramPath},
      {"a program folder outside the code page", L"C:\\\x4E2D\\", kDevice, kImage,
       CommandRefusal::kProgramPath},
      {"an image path outside the code page", kFolder, kDevice, L"C:\\\x4E2D\\Fennick.img",
       CommandRefusal::kImagePath},
      {"an image path that best fit would end early", kFolder, kDevice,
       L"C:\\a\xFF02 of=C:\\x\\Fennick.img", CommandRefusal::kImagePath},
      {"a command line over 999 bytes", kFolder, kDevice,
       L"C:\\" + long_name + L"\\" + long_name + L"\\" + long_name + L"\\" + long_name + L"\\" +
           long_name + L".img",
       CommandRefusal::kTooLong},
  };
  for (const Case& c : cases) {
    // Names the failing row, as all rows share the same expectations.
    SCOPED_TRACE(c.what);
    char program[200];
    char arguments[2000];
    std::memset(program, 'x', sizeof program);
    EXPECT_EQ(FormCopyCommand(c.folder, c.device, c.image, program, arguments), c.refusal);
    EXPECT_FALSE(RefusalMessage(c.refusal).empty());
  }
}

TEST(CopyCommand, TheLongestCommandLineTheRunnerTakesIsAccepted) {
  // 999 bytes in all: the runner's quotes and blank, the program, the
  // arguments (which begin with a blank of their own).
  char program[200];
  char arguments[2000];
  // Everything but the varying part of the image name: 106 bytes. That leaves 893 letters for a
  // line of exactly 999, and 894 make it 1000.
  const std::size_t fixed = std::strlen(
      "\"C:\\Program Files\\Velmora\\dd.exe\"  --progress "
      "if=\\\\?\\Device\\Harddisk1 of=\"C:\\.img\" bs=1M conv=noerror,sync");
  const std::wstring image = L"C:\\" + std::wstring(999 - fixed, L'y') + L".img";
  EXPECT_EQ(FormCopyCommand(kFolder, kDevice, image, program, arguments), CommandRefusal::kNone);
  // The 3 are the two quotes around the program and the blank after them, which are in neither
  // buffer.
  EXPECT_EQ(std::strlen(program) + std::strlen(arguments) + 3, 999u);
  const std::wstring one_more = L"C:\\" + std::wstring(1000 - fixed, L'y') + L".img";
  EXPECT_EQ(FormCopyCommand(kFolder, kDevice, one_more, program, arguments),
            CommandRefusal::kTooLong);
  // The buffer still held the path from the accepted call above, so an empty string shows that the
  // refusal cleared it.
  EXPECT_EQ(program[0], '\0') << "nothing left to start by mistake";
}

}  // namespace
