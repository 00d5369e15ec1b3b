// The removable drive list in the real window, on the drives Wine presents.
// The shared test prefix has removable B:, E:, F: (the faulty drive) and G:
// backed by image files (scripts/lib/wine.sh, wine_test_drives_ensure), and
// fixed C: and Z:. The suite OnlyBAndZRemovable
// runs in a prefix of its own whose only removable drives are B: and Z: (scripts/wine-run-alone).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/drive_list.h"
#include "tests/win32/main_window_fixture.h"

namespace {

// The first DOS-device target of a drive string, as Windows reports it now.
std::string TargetOf(const char* drive) {
  char targets[1000] = {};
  QueryDosDeviceA(drive, targets, sizeof targets);
  return targets;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Whether Windows reports the drive with that type and bound to a device:
// what the test expects of its prefix.
::testing::AssertionResult DriveIs(const char* drive, UINT type) {
  const UINT reported = GetDriveTypeA(drive);
  if (reported != type) {
    return ::testing::AssertionFailure()
           << drive << " has the type " << reported << ", not " << type;
  }
  if (TargetOf(drive).empty()) return ::testing::AssertionFailure() << drive << " has no device";
  return ::testing::AssertionSuccess();
}

class DriveListTest : public MainWindowTest {
 protected:
  void Reload() { SendMessageW(Velmora->SpeedButton1->Handle(), BM_CLICK, 0, 0); }

  // As the control reports a pick by the user to its parent.
  void Pick(int index) {
    const HWND combo = Velmora->ComboBoxDevices->Handle();
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(0, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(combo));
  }

  // The entries as the control shows them.
  std::vector<std::wstring> Entries() const {
    const HWND combo = Velmora->ComboBoxDevices->Handle();
    std::vector<std::wstring> entries;
    const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) entries.push_back(Velmora->ComboBoxDevices->Items.Strings(i));
    return entries;
  }

  std::wstring DevicePathAt(int index) const {
    const auto* record =
        static_cast<const TDatalist*>(Velmora->ComboBoxDevices->Items.Objects(index));
    return record == nullptr ? L"(none)" : record->DevicePath;
  }
};

TEST_F(DriveListTest, ReloadListsTheRemovableDrivesInTableOrderWithTheirDevicePaths) {
  ASSERT_TRUE(DriveIs("E:", DRIVE_REMOVABLE));
  ASSERT_TRUE(DriveIs("F:", DRIVE_REMOVABLE));
  ASSERT_TRUE(DriveIs("G:", DRIVE_REMOVABLE));
  ASSERT_TRUE(DriveIs("B:", DRIVE_REMOVABLE));  // not in the table
  ASSERT_TRUE(DriveIs("C:", DRIVE_FIXED));
  EXPECT_EQ(TDatalist::LiveCount(), 0);

  Reload();
  EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"E:", L"F:", L"G:"}));
  EXPECT_EQ(Velmora->ComboBoxDevices->Items.Count(), 3);
  EXPECT_EQ(DevicePathAt(0), L"\\\\?" + Wide(TargetOf("E:")));
  EXPECT_EQ(DevicePathAt(1), L"\\\\?" + Wide(TargetOf("F:")));
  EXPECT_EQ(DevicePathAt(2), L"\\\\?" + Wide(TargetOf("G:")));
  EXPECT_EQ(Velmora->ComboBoxDevices->ItemIndex(), -1);
  EXPECT_EQ(TDatalist::LiveCount(), 3);
  EXPECT_TRUE(IsWindowEnabled(Velmora->SpeedButton1->Handle()));
  EXPECT_TRUE(IsWindowEnabled(Velmora->ComboBoxDevices->Handle()));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(DriveListTest, ReloadReplacesTheEntriesAndTheWindowReleasesTheLastRecords) {
  Reload();
  Reload();
  EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"E:", L"F:", L"G:"}));
  EXPECT_EQ(TDatalist::LiveCount(), 3) << "the first reload's records are released";
  application.DestroyForms();
  EXPECT_EQ(TDatalist::LiveCount(), 0) << "the window releases the records it holds";
}

TEST_F(DriveListTest, PickingShowsThePathAndAReloadUnpicksButKeepsTheLabel) {
  Reload();
  Pick(2);
  const std::wstring shown = L"Link To: \\\\?" + Wide(TargetOf("G:"));
  EXPECT_EQ(Velmora->LabeLlinkTo->Caption(), shown);
  EXPECT_EQ(Velmora->ComboBoxDevices->ItemIndex(), 2);

  Reload();
  EXPECT_EQ(Velmora->ComboBoxDevices->ItemIndex(), -1);
  EXPECT_EQ(Velmora->LabeLlinkTo->Caption(), shown);
  EXPECT_TRUE(boxes.empty());
}

// What the list's control is told while the list is refilled, and whether
// the two controls could be used at that moment.
struct ListMessage {
  UINT message;
  bool button_enabled;
  bool list_enabled;
};
HWND watched_list = nullptr;
HWND watched_button = nullptr;
std::vector<ListMessage> list_messages;

LRESULT CALLBACK RecordListMessages(int code, WPARAM w, LPARAM l) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(l);
  if (code == HC_ACTION && call->hwnd == watched_list &&
      (call->message == CB_RESETCONTENT || call->message == CB_ADDSTRING)) {
    list_messages.push_back({call->message, IsWindowEnabled(watched_button) != FALSE,
                             IsWindowEnabled(watched_list) != FALSE});
  }
  return CallNextHookEx(nullptr, code, w, l);
}

TEST_F(DriveListTest, TheListAndItsButtonAreDisabledWhileTheListIsRefilled) {
  watched_list = Velmora->ComboBoxDevices->Handle();
  watched_button = Velmora->SpeedButton1->Handle();
  list_messages.clear();
  const HHOOK hook =
      SetWindowsHookExW(WH_CALLWNDPROC, &RecordListMessages, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  Reload();
  UnhookWindowsHookEx(hook);

  ASSERT_EQ(list_messages.size(), 4u);  // cleared, then E:, F: and G: added
  EXPECT_EQ(list_messages[0].message, static_cast<UINT>(CB_RESETCONTENT));
  for (const ListMessage& seen : list_messages) {
    EXPECT_FALSE(seen.button_enabled);
    EXPECT_FALSE(seen.list_enabled);
  }
  EXPECT_TRUE(IsWindowEnabled(watched_button));
  EXPECT_TRUE(IsWindowEnabled(watched_list));
}

TEST_F(DriveListTest, TheOpenedListShowsEveryDriveInFull) {
  Reload();
  ASSERT_EQ(Entries().size(), 3u);
  const HWND combo = Velmora->ComboBoxDevices->Handle();
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  RECT list;
  GetClientRect(info.hwndList, &list);
  const LRESULT item_height = SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
  SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_GE(list.bottom, 3 * item_height)
      << "the dropped list is " << list.bottom << " pixels high, an entry " << item_height;
}

TEST(DevicePath, IsTheTargetBehindTwoBackslashesAndAQuestionMarkIfItFits) {
  struct Case {
    std::string target;
    bool fits;
    std::string path;
  };
  const std::string longest(146, 'x');  // 3 + 146 = 149 bytes, the most there is room for
  const Case cases[] = {
      {"\\Device\\Harddisk1", true, "\\\\?\\Device\\Harddisk1"},
      {longest, true, "\\\\?" + longest},
      {longest + "y", false, ""},
      {std::string(999, 'z'), false, ""},
  };
  for (const Case& c : cases) {
    char path[kDevicePathBufferSize];
    std::memset(path, '#', sizeof path);
    EXPECT_EQ(FormatDevicePath(c.target.c_str(), path), c.fits) << c.target.size();
    EXPECT_EQ(std::string(path), c.path) << c.target.size();
  }
}

// In a prefix whose only removable drives are B: and Z:, the letters the
// list asks about.
class OnlyBAndZRemovable : public DriveListTest {};

TEST_F(OnlyBAndZRemovable, ReloadGivesAnEmptyListAndNoMessage) {
  ASSERT_TRUE(DriveIs("B:", DRIVE_REMOVABLE));
  ASSERT_TRUE(DriveIs("Z:", DRIVE_REMOVABLE));
  for (const char* drive : {"A:", "C:", "D:", "E:", "F:", "G:", "H:", "M:", "X:", "Y:"}) {
    EXPECT_NE(GetDriveTypeA(drive), static_cast<UINT>(DRIVE_REMOVABLE)) << drive;
  }
  Reload();
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Velmora->ComboBoxDevices->Items.Count(), 0);
  EXPECT_EQ(TDatalist::LiveCount(), 0);
  EXPECT_TRUE(IsWindowEnabled(Velmora->ComboBoxDevices->Handle()));
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
