// The removable drive list: "reload" lists every removable drive letter that
// is bound to a device; picking one shows its device path.
#include <windows.h>

#include <cstring>
#include <memory>

#include "app/MainVelmora.h"
#include "app/drive_list.h"
#include "carving/fixed_text.h"
#include "winapi/text_conversion.h"

namespace {

// B: and Z: are not asked about.
const char* const kDriveTable[24] = {
    "A:", "C:", "D:", "E:", "F:", "G:", "H:", "I:", "J:", "K:", "L:", "M:",
    "N:", "O:", "P:", "Q:", "R:", "S:", "T:", "U:", "V:", "W:", "X:", "Y:"};

int live_records = 0;  // UI thread only

}  // namespace

TDatalist::TDatalist() { ++live_records; }
TDatalist::~TDatalist() { --live_records; }
int TDatalist::LiveCount() { return live_records; }

// A cut path would name another device: a target that does not fit is refused.
bool FormatDevicePath(const char* target, char (&path)[kDevicePathBufferSize]) {
  return FormatFixed(path, "\\\\?%s", target);
}

void TVelmora::SpeedButton1Click(TObject* Sender) {
  (void)Sender;
  SpeedButton1->SetEnabled(false);
  ComboBoxDevices->SetEnabled(false);
  ComboBoxDevices->Items.Clear();
  for (const char* drive : kDriveTable) {
    const UINT type = GetDriveTypeA(drive);
    char targets[1000];
    std::memset(targets, 0, sizeof targets);
    QueryDosDeviceA(drive, targets, sizeof targets);  // judged by what it leaves in the buffer
    if (targets[0] == '\0' || type != DRIVE_REMOVABLE) continue;
    // A target without its zero in the buffer is far too long for a path and
    // must not be read past the buffer's end.
    if (std::memchr(targets, '\0', sizeof targets) == nullptr) continue;
    char path[kDevicePathBufferSize];
    // A target too long for the path is left out: it cannot be handed on whole.
    if (!FormatDevicePath(targets, path)) continue;
    auto record = std::make_unique<TDatalist>();
    record->DevicePath = WideFromAnsi(path);
    ComboBoxDevices->Items.AddObject(WideFromAnsi(drive), std::move(record));
  }
  SpeedButton1->SetEnabled(true);
  ComboBoxDevices->SetEnabled(true);
}

void TVelmora::ComboBoxDevicesChange(TObject* Sender) {
  (void)Sender;
  const auto* record =
      static_cast<const TDatalist*>(ComboBoxDevices->Items.Objects(ComboBoxDevices->ItemIndex()));
  if (record == nullptr) return;  // no entry picked: no path to show
  LabeLlinkTo->SetCaption(L"Link To: " + record->DevicePath);
}

// A drive that arrives is listed at the next reload.
void TVelmora::JvComputerInfoEx1DeviceAdded(TObject* Sender) { (void)Sender; }
