// "start image recovery": checks the two choices, has the copy tool write the
// chosen drive into the temporary image while its output shows in the log,
// pauses, and starts the worker that scans the image.
#include <windows.h>

#include <string>

#include "app/MainVelmora.h"
#include "app/drive_list.h"
#include "carving/work_paths.h"
#include "imaging/child_process_runner.h"
#include "imaging/command_operands.h"
#include "imaging/recovery_state.h"
#include "vcl/dialogs.h"
#include "winapi/volume_identity.h"

namespace {

const wchar_t kNoDrive[] =
    L"Please select the disk from where you want to get back the lost images";
const wchar_t kNoFolder[] = L"Add the directory into which you want to copy the found images";
const wchar_t kBusy[] =
    L"A recovery is in progress. Wait until it has ended, or stop it with \"Abort Process\".";

// Writing onto the card being recovered would overwrite the very space where
// the deleted pictures lie: the pictures, or the disk image while it is read.
std::wstring DestinationOnTheCard(const std::wstring& folder, const std::wstring& drive) {
  return L"The destination folder " + folder + L" lies on the drive being recovered, " + drive +
         L": the pictures would be written over the deleted ones, so choose a folder on another "
         L"drive";
}
std::wstring TemporaryFolderOnTheCard(const std::wstring& folder, const std::wstring& drive) {
  return L"The temporary folder " + folder + L", where the disk image is written, lies on the "
         L"drive being recovered, " + drive +
         L": choose a folder on another drive for TEMP and TMP";
}

// True from the click that starts a recovery until its worker has begun; the
// copy runs inside the click, so a second click can arrive meanwhile.
bool start_runs = false;

struct StartRuns {
  StartRuns() { start_runs = true; }
  ~StartRuns() { start_runs = false; }
  StartRuns(const StartRuns&) = delete;
  StartRuns& operator=(const StartRuns&) = delete;
};

// The running program's folder, up to and including its last backslash.
std::wstring ProgramFolder() {
  const std::wstring exe = Application->ExeName();
  return exe.substr(0, exe.rfind(L'\\') + 1);
}

}  // namespace

void TVelmora::SpeedButtonDataBackClick(TObject* Sender) {
  (void)Sender;
  // One recovery at a time: there is one image, one copy tool and one worker.
  // Refused before anything else, so a running scan keeps its stop request.
  if (start_runs || IdThreadComponent1->Running()) {
    ShowMessage(kBusy);
    return;
  }
  AbortRequested.store(0, std::memory_order_release);
  Memo1->SetAlign(alClient);
  if (ComboBoxDevices->ItemIndex() == -1) {
    ShowMessage(kNoDrive);
    return;
  }
  if (LabelDestDir->Caption().empty()) {
    ShowMessage(kNoFolder);
    return;
  }
  const auto* drive =
      static_cast<const TDatalist*>(ComboBoxDevices->Items.Objects(ComboBoxDevices->ItemIndex()));
  // Volumes, not spellings: a folder reached through another path to the
  // card, or where the card is mounted, is on it too.
  const VolumeIdentity card = IdentityOf(drive->DevicePath);
  const std::wstring drive_name = ComboBoxDevices->Items.Strings(ComboBoxDevices->ItemIndex());
  if (SameStorage(card, IdentityOf(LabelDestDir->Caption()))) {
    ShowMessage(DestinationOnTheCard(LabelDestDir->Caption(), drive_name));
    return;
  }
  const std::wstring temporary = JvComputerInfoEx1->Folders.Temp();
  if (SameStorage(card, IdentityOf(temporary))) {
    ShowMessage(TemporaryFolderOnTheCard(temporary, drive_name));
    return;
  }
  Memo1->SetVisible(true);
  Image1->SetVisible(false);

  try {
    // An existing folder, or any other failure, passes in silence: the copy
    // tool then reports that it cannot write the image.
    CreateDirectoryW(WorkFolderOf(JvComputerInfoEx1->Folders.Temp()).c_str(), nullptr);
  } catch (const Exception&) {
  }

  char program[200];
  char arguments[2000];
  const CommandRefusal refusal =
      FormCopyCommand(ProgramFolder(), drive->DevicePath,
                      WorkImagePathOf(JvComputerInfoEx1->Folders.Temp()), program, arguments);
  if (refusal != CommandRefusal::kNone) {
    ShowMessage(RefusalMessage(refusal));
    return;
  }

  {
    const StartRuns guard;
    CopyEnd copy_end;
    RunCaptured(program, arguments, Memo1, L"Create a temporary disk image...", &copy_end);
    // The copy's own lines are soon replaced in the log: its outcome goes
    // with the recovery to the worker, which says it at the end.
    CopiedImage = JudgeCopy(copy_end);
    Sleep(1000);
  }
  // The worker reads the folder from a copy that follows the caption: a
  // folder chosen while the scan runs counts from the next picture on.
  LabelDestDir->OnCaptionChange = [](TObject* label) {
    DestinationForScan.Publish(static_cast<TControl*>(label)->Caption());
  };
  DestinationForScan.Publish(LabelDestDir->Caption());
  IdThreadComponent1->Start();
}
