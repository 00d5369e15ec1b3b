/*
 * Ties the main window's controls and events to the members of its class, and handles start-up and
 * the choice of a destination folder. The constructor pairs each name with a member, so that
 * controls and events can be found by text. Handlers registered here are defined across several
 * sources, grouped by task. The destructor and a running scan share the AbortRequested flag.
 */
#include "app/MainVelmora.h"

#include "imaging/recovery_state.h"
#include "vcl/dialogs.h"

// Null until StartVelmora passes it to CreateForm, so nothing that runs earlier may follow it.
TVelmora* Velmora = nullptr;

TVelmora::TVelmora() {
  // The compiler checks the member but not the text beside it: renaming a member leaves the string
  // as it was, and the two must be changed together.
  Field(L"PanelAll", PanelAll);
  Field(L"PageControl1", PageControl1);
  Field(L"TabSheet1", TabSheet1);
  Field(L"PanelSourceDevice", PanelSourceDevice);
  Field(L"Labelszam1", Labelszam1);
  Field(L"Label2", Label2);
  Field(L"SpeedButton1", SpeedButton1);
  Field(L"Label1", Label1);
  Field(L"ComboBoxDevices", ComboBoxDevices);
  Field(L"LabeLlinkTo", LabeLlinkTo);
  Field(L"PanelDestDir", PanelDestDir);
  Field(L"Label5", Label5);
  Field(L"Label6", Label6);
  Field(L"SpeedButton2", SpeedButton2);
  Field(L"LabelDestDir", LabelDestDir);
  Field(L"PanelDataBack", PanelDataBack);
  Field(L"Label4", Label4);
  Field(L"Label3", Label3);
  Field(L"SpeedButtonDataBack", SpeedButtonDataBack);
  Field(L"PanelAbort", PanelAbort);
  Field(L"Button1", Button1);
  Field(L"Panel1", Panel1);
  Field(L"Image1", Image1);
  Field(L"Memo1", Memo1);
  Field(L"TabSheet2", TabSheet2);
  Field(L"Panel2", Panel2);
  Field(L"ToolBar1", ToolBar1);
  Field(L"ToolButton2", ToolButton2);
  Field(L"ToolButton3", ToolButton3);
  Field(L"RichEdit1", RichEdit1);
  Field(L"MainMenu1", MainMenu1);
  Field(L"exit1", exit1);
  Field(L"JvComputerInfoEx1", JvComputerInfoEx1);
  Field(L"IdThreadComponent1", IdThreadComponent1);

  Handler(L"FormCreate", &TVelmora::FormCreate);
  // Unlike the other handlers, this one takes a second parameter, a TCloseAction reference.
  Handler(L"FormClose", &TVelmora::FormClose);
  Handler(L"SpeedButton1Click", &TVelmora::SpeedButton1Click);
  Handler(L"ComboBoxDevicesChange", &TVelmora::ComboBoxDevicesChange);
  Handler(L"JvComputerInfoEx1DeviceAdded", &TVelmora::JvComputerInfoEx1DeviceAdded);
  Handler(L"SpeedButton2Click", &TVelmora::SpeedButton2Click);
  Handler(L"SpeedButtonDataBackClick", &TVelmora::SpeedButtonDataBackClick);
  Handler(L"IdThreadComponent1Run", &TVelmora::IdThreadComponent1Run);
  Handler(L"Button1Click", &TVelmora::Button1Click);
  Handler(L"exit1Click", &TVelmora::exit1Click);
  Handler(L"ToolButton2Click", &TVelmora::ToolButton2Click);
  Handler(L"ToolButton3Click", &TVelmora::ToolButton3Click);
}

// A scan still running when the window goes (the program is ending without a
// stop command) is asked to stop, so that its thread can be joined at once.
TVelmora::~TVelmora() { AbortRequested.store(1, std::memory_order_release); }

void TVelmora::FormCreate(TObject* Sender) {
  (void)Sender;
  Image1->SetAlign(alClient);  // the banner fills the lower area
  // ComboBoxDevicesChange rewrites this caption with the device path of the picked drive.
  LabeLlinkTo->SetCaption(L"");
  LabelDestDir->SetCaption(L"");
}

void TVelmora::SpeedButton2Click(TObject* Sender) {
  (void)Sender;
  std::wstring folder;  // nothing preselected, whatever was chosen before
  // Cancelling returns false, and the folder chosen earlier stays in the caption.
  if (SelectDirectory(L"Select directory", L"", folder, Options({sdNewUI}), nullptr)) {
    // The caption is the only place this handler keeps the choice; the local string ends with the
    // call.
    LabelDestDir->SetCaption(folder);
  }
}
