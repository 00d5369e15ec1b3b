// The worker thread of a recovery: runs the carving scan with the window's
// side of its interface. The worker never touches the window itself: log
// lines are queued to the UI thread in order, and the destination folder is
// read there, once per picture. Once the window is going away the hand-over
// refuses, and the scan stops as on a stop request.
#include <windows.h>

#include <string>

#include "app/MainVelmora.h"
#include "carving/carving_scan.h"
#include "imaging/recovery_state.h"
#include "vcl/text_conversion.h"
#include "vcl/ui_thread.h"

namespace {

class WindowScanHost : public ScanHost {
 public:
  WindowScanHost(TVelmora* form, TIdThreadComponent* thread)
      : ScanHost(::AbortRequested), form_(form), thread_(thread) {}

  // The folder rule has no state of its own: asked here without reaching
  // into the form from this thread.
  NativePath TempFolder() override { return TComputerFolders().Temp(); }

  bool DestinationFolder(NativePath* folder) override {
    TVelmora* form = form_;
    std::wstring caption;
    if (!RunOnUiThread([form, &caption] { caption = form->LabelDestDir->Caption(); })) {
      return false;
    }
    *folder = caption;
    return true;
  }

  void ReplaceLog(const char* text) override {
    TVelmora* form = form_;
    QueueToUiThread([form, line = WideFromUtf8(text)] { form->Memo1->Lines.SetText(line); });
  }

  void AddLog(const char* text) override {
    TVelmora* form = form_;
    QueueToUiThread([form, line = WideFromUtf8(text)] { form->Memo1->Lines.Add(line); });
  }

  void Terminate() override { thread_->Terminate(); }

 private:
  TVelmora* form_;
  TIdThreadComponent* thread_;
};

}  // namespace

void TVelmora::IdThreadComponent1Run(TObject* Sender) {
  WindowScanHost host(this, static_cast<TIdThreadComponent*>(Sender));
  CarvingScan(host);
}
