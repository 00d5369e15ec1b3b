// The worker thread of a recovery: runs the carving scan with the window's
// side of its interface. The worker never touches the window itself: log
// lines are queued to the UI thread in order, and the destination folder is
// read there, once per picture. Once the window is going away, or a stop is
// requested while the worker waits for the folder, the read fails and the
// scan stops.
#include <windows.h>

#include <string>

#include "app/MainVelmora.h"
#include "carving/carving_scan.h"
#include "imaging/recovery_state.h"
#include "winapi/text_conversion.h"
#include "vcl/ui_thread.h"

namespace {

class WindowScanHost : public ScanHost {
 public:
  WindowScanHost(TVelmora* form, TIdThreadComponent* thread)
      : ScanHost(::AbortRequested), form_(form), thread_(thread) {}

  // The folder rule has no state of its own: asked here without reaching
  // into the form from this thread.
  NativePath TempFolder() override { return TComputerFolders().Temp(); }

  // Fails, and never yields an empty or stale text, once the window is gone
  // or a stop has been requested while the worker waited for the answer.
  bool DestinationFolder(NativePath* folder) override {
    TVelmora* form = form_;
    std::wstring caption;
    bool window_there = false;
    const bool answered = RunOnUiThread(
        [form, &caption, &window_there] {
          window_there = form->Handle() != nullptr && form->LabelDestDir->Handle() != nullptr;
          if (window_there) caption = form->LabelDestDir->Caption();
        },
        [this] { return AbortRequested(); });
    if (!answered || !window_there) return false;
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
