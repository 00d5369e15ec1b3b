#pragma once
// The copy tool's command line, built from the program's folder, the chosen
// drive and the image path in the fixed 8-bit buffers the runner takes.
// Whatever would not fit, or could change what the command line says, is
// refused instead of shortened or passed on.

#include <string>

enum class CommandRefusal {
  kNone,
  kProgramPath,  // the program's folder: too long, or not in the code page
  kDevicePath,   // blank, double quote, control character, or not in the code page
  kImagePath,    // the temporary folder: too long, or not in the code page
  kTooLong,      // the whole command line exceeds what the runner takes
};

// Fills `program` with "<folder>dd.exe" and `arguments` with
// " --progress if=<device> of="<image>" bs=1M conv=noerror,sync" (both
// zero-filled first): the copy goes on past unreadable sectors, written as
// zeros, so that every picture after them keeps its place in the image.
CommandRefusal FormCopyCommand(const std::wstring& program_folder, const std::wstring& device_path,
                               const std::wstring& image_path, char (&program)[200],
                               char (&arguments)[2000]);

// What the user is told about a refusal.
std::wstring RefusalMessage(CommandRefusal refusal);
