// The worker thread of a recovery: runs the carving scan with the window's
// side of its interface. The worker never touches the window itself: log
// lines go to the UI thread in order through the log's hand-over, and the
// destination folder, once per picture, comes from the copy that the UI
// thread keeps of it, without waiting for the UI thread. Once the window is
// going away both refuse, and the scan stops as on a stop request.
#include <windows.h>

#include <memory>
#include <string>

#include "app/MainVelmora.h"
#include "carving/carving_scan.h"
#include "imaging/log_handover.h"
#include "imaging/recovery_state.h"
#include "winapi/text_conversion.h"
#include "vcl/ui_thread.h"

namespace {

// Log lines that the window may be behind before the scan waits for it.
// A batch takes about 10 ms under Wine, in which the scan writes two or three
// photos: at one line ahead the scan ran at the log's pace, 1.2-1.5 s for
// 127 photos against 0.6-0.9 s at 16 (recovery_bench, taking turns), while
// the log still never lags more than a moment.
constexpr int kMostLinesAhead = 16;

class WindowScanHost : public ScanHost {
 public:
  WindowScanHost(TVelmora* form, TIdThreadComponent* thread)
      : ScanHost(::AbortRequested), thread_(thread), log_(LogHandover::For(form->Memo1)) {}

  // The folder rule has no state of its own: asked here without reaching
  // into the form from this thread.
  NativePath TempFolder() override { return TComputerFolders().Temp(); }

  // Once per picture the scan meets the window, so a stop the user gives on
  // seeing a picture lands before the scan goes on; an idle window answers
  // at once. A window in the middle of showing log lines (slow under Wine)
  // is not waited for, unless it has fallen far behind: it is plainly there
  // and dispatching. The folder itself comes from the copy of the caption.
  // Fails once the window is gone, or when a stop came while the worker
  // waited.
  bool DestinationFolder(NativePath* folder) override {
    const bool wait = !log_->Showing() || log_->LinesAhead() > kMostLinesAhead;
    if (wait && !RunOnUiThread([] {}, [this] { return AbortRequested(); })) return false;
    std::wstring caption;
    if (!DestinationForScan.Read(&caption)) return false;
    *folder = caption;
    return true;
  }

  void ReplaceLog(const char* text) override { log_->Replace(WideFromUtf8(text)); }
  void AddLog(const char* text) override { log_->Add(WideFromUtf8(text)); }

  void Terminate() override { thread_->Terminate(); }

 private:
  TIdThreadComponent* thread_;
  std::shared_ptr<LogHandover> log_;
};

}  // namespace

void TVelmora::IdThreadComponent1Run(TObject* Sender) {
  WindowScanHost host(this, static_cast<TIdThreadComponent*>(Sender));
  CarvingScan(host, CopiedImage);
}
