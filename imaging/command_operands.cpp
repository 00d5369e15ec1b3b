#include "imaging/command_operands.h"

#include <cstring>

#include "carving/fixed_text.h"
#include "winapi/text_conversion.h"

namespace {

// The runner puts the program in quotes and one blank after it, and takes at
// most 999 bytes in all.
constexpr std::size_t kRunnerCommandLineRoom = 999;

// The device goes to the tool unquoted, as one operand: a blank would split
// it, a quote or a control character would change how the rest is read.
bool IsBareOperand(const std::string& text) {
  for (const unsigned char c : text) {
    if (c == ' ' || c == '"' || c < 0x20 || c == 0x7f) return false;
  }
  return !text.empty();
}

}  // namespace

CommandRefusal FormCopyCommand(const std::wstring& program_folder, const std::wstring& device_path,
                               const std::wstring& image_path, char (&program)[200],
                               char (&arguments)[2000]) {
  std::memset(program, 0, sizeof program);
  std::memset(arguments, 0, sizeof arguments);
  std::string folder, device, image;
  if (!AnsiFromWide(program_folder, &folder) || !FormatFixed(program, "%sdd.exe", folder.c_str())) {
    return CommandRefusal::kProgramPath;
  }
  if (!AnsiFromWide(device_path, &device) || !IsBareOperand(device)) {
    return CommandRefusal::kDevicePath;
  }
  // A double quote cannot be part of a Windows path; refused all the same,
  // since it would end the quoted operand early.
  if (!AnsiFromWide(image_path, &image) || image.find('"') != std::string::npos) {
    return CommandRefusal::kImagePath;
  }
  if (!FormatFixed(arguments, " --progress if=%s of=\"%s\" bs=1M conv=noerror,sync", device.c_str(),
                   image.c_str())) {
    return CommandRefusal::kImagePath;
  }
  if (std::strlen(program) + std::strlen(arguments) + 3 > kRunnerCommandLineRoom) {
    std::memset(program, 0, sizeof program);
    std::memset(arguments, 0, sizeof arguments);
    return CommandRefusal::kTooLong;
  }
  return CommandRefusal::kNone;
}

std::wstring RefusalMessage(CommandRefusal refusal) {
  switch (refusal) {
    case CommandRefusal::kProgramPath:
      return L"The copy tool dd.exe cannot be started from this folder: its path is too long or "
             L"holds characters outside the system's code page. Move the program to a shorter "
             L"folder.";
    case CommandRefusal::kDevicePath:
      return L"The chosen disk cannot be given to the copy tool: its device path holds a blank, a "
             L"double quote, a control character or a character outside the system's code page.";
    case CommandRefusal::kImagePath:
      return L"The temporary disk image cannot be placed in the temporary folder: its path is too "
             L"long or holds characters outside the system's code page. Set TEMP to a shorter "
             L"folder.";
    case CommandRefusal::kTooLong:
      return L"The copy tool's command line would be too long. Move the program or the temporary "
             L"folder to a shorter path.";
    case CommandRefusal::kNone:
      break;
  }
  return std::wstring();
}
