// "Abort Process", "Exit" and closing the window: each raises the stop
// request, ends the copy tool if it runs, reports in the log and deletes the
// temporary image. A running scan sees the request at its next step and ends
// by itself; nothing here waits for it.
#include <windows.h>

#include <new>

#include "app/MainVelmora.h"
#include "carving/native_file.h"
#include "carving/work_paths.h"
#include "imaging/recovery_state.h"

namespace {

struct StopSteps {
  bool wait_for_the_tool;  // 2000 ms before the second termination and the deletion
  bool report_stopped;     // "Process stopped" at the end
};

void EndCopyTool() {
  if (CopyToolRuns()) TerminateProcess(ChildProcess.hProcess, 0);
}

void StopRecovery(TVelmora& form, StopSteps steps) {
  AbortRequested.store(1, std::memory_order_release);
  EndCopyTool();
  form.Memo1->Lines.SetText(L"Abort...");
  // Blocks the window on purpose: the tool gets time to go away before its
  // image is deleted.
  if (steps.wait_for_the_tool) Sleep(2000);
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
