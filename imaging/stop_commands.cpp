// "Abort Process", "Exit" and closing the window: each raises the stop
// request, ends the copy tool if it runs, reports in the log and deletes the
// temporary image. A running scan sees the request at its next step, or at
// once where it waits for the window, and ends by itself, deleting the image
// it has closed. Abort and Exit give it the time to do so before their own
// deletion; a close leaves that to it, and the program joins it on the way
// out.
#include <windows.h>

#include <new>

#include "app/MainVelmora.h"
#include "carving/native_file.h"
#include "carving/work_paths.h"
#include "imaging/recovery_state.h"
#include "vcl/ui_thread.h"

namespace {

struct StopSteps {
  bool wait_for_the_tool;  // 2000 ms before the second termination and the deletion
  bool report_stopped;     // "Process stopped" at the end
};

void EndCopyTool() {
  if (CopyToolRuns()) TerminateProcess(ChildProcess.hProcess, 0);
}

// Longest wait, after the 2000 ms, for a scan that has been told to stop: it
// needs no more than one step, since nothing it does then waits for the
// window.
constexpr DWORD kScanEndWait = 10000;

void StopRecovery(TVelmora& form, StopSteps steps) {
  AbortRequested.store(1, std::memory_order_release);
  WakeWaitingWorkers();  // a scan waiting for the destination folder stops now
  EndCopyTool();
  form.Memo1->Lines.SetText(L"Abort...");
  // Blocks the window on purpose: the tool gets time to go away before its
  // image is deleted, and so does the scan.
  if (steps.wait_for_the_tool) {
    Sleep(2000);
    form.IdThreadComponent1->WaitFor(kScanEndWait);
  }
  EndCopyTool();
  // Fails in silence while the tool or the scan still holds the image.
  DeleteNativeFile(WorkImagePathOf(form.JvComputerInfoEx1->Folders.Temp()));
  if (steps.report_stopped) form.Memo1->Lines.SetText(L"Process stopped");
}

// A stop must not end in an error box: failures of the class library (out of
// memory while a text is built, say) end the sequence in silence.
void StopRecoveryQuietly(TVelmora& form, StopSteps steps) {
  try {
    StopRecovery(form, steps);
  } catch (const Exception&) {
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void TVelmora::Button1Click(TObject* Sender) {
  (void)Sender;
  StopRecoveryQuietly(*this, {true, true});
}

void TVelmora::exit1Click(TObject* Sender) {
  (void)Sender;
  StopRecoveryQuietly(*this, {true, false});
  Application->Terminate();
}

void TVelmora::FormClose(TObject* Sender, TCloseAction& Action) {
  (void)Sender;
  (void)Action;  // left as it comes: the window closes and the program ends
  StopRecoveryQuietly(*this, {false, true});
}
