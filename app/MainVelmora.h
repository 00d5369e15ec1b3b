#pragma once
// The main window: every control a named field, every handler a member that
// takes the control that raised the event. The layout is in MainVelmora.form;
// the handlers live with the subsystem they belong to.

#include "vcl/comctrls.h"
#include "vcl/components.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

class TVelmora : public TForm {
 public:
  static constexpr const wchar_t* kDescription = L"MAINVELMORA";
  TVelmora();
  ~TVelmora() override;

  TPanel* PanelAll = nullptr;
  TPageControl* PageControl1 = nullptr;
  TTabSheet* TabSheet1 = nullptr;
  TPanel* PanelSourceDevice = nullptr;
  TLabel* Labelszam1 = nullptr;
  TLabel* Label2 = nullptr;
  TSpeedButton* SpeedButton1 = nullptr;
  TLabel* Label1 = nullptr;
  TComboBox* ComboBoxDevices = nullptr;
  TLabel* LabeLlinkTo = nullptr;
  TPanel* PanelDestDir = nullptr;
  TLabel* Label5 = nullptr;
  TLabel* Label6 = nullptr;
  TSpeedButton* SpeedButton2 = nullptr;
  TLabel* LabelDestDir = nullptr;
  TPanel* PanelDataBack = nullptr;
  TLabel* Label4 = nullptr;
  TLabel* Label3 = nullptr;
  TSpeedButton* SpeedButtonDataBack = nullptr;
  TPanel* PanelAbort = nullptr;
  TButton* Button1 = nullptr;
  TPanel* Panel1 = nullptr;
  TImage* Image1 = nullptr;
  TMemo* Memo1 = nullptr;
  TTabSheet* TabSheet2 = nullptr;
  TPanel* Panel2 = nullptr;
  TToolBar* ToolBar1 = nullptr;
  TToolButton* ToolButton2 = nullptr;
  TToolButton* ToolButton3 = nullptr;
  TRichEdit* RichEdit1 = nullptr;
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* exit1 = nullptr;
  TJvComputerInfoEx* JvComputerInfoEx1 = nullptr;
  TIdThreadComponent* IdThreadComponent1 = nullptr;

  // Start-up and the destination folder (MainVelmora.cpp).
  void FormCreate(TObject* Sender);
  void SpeedButton2Click(TObject* Sender);
  // The drive list (drive_list.cpp).
  void SpeedButton1Click(TObject* Sender);
  void ComboBoxDevicesChange(TObject* Sender);
  void JvComputerInfoEx1DeviceAdded(TObject* Sender);
  // The information page (information_page.cpp).
  void ToolButton2Click(TObject* Sender);
  void ToolButton3Click(TObject* Sender);
  // A recovery: its start, the worker's scan and the stop commands
  // (imaging/).
  void SpeedButtonDataBackClick(TObject* Sender);
  void IdThreadComponent1Run(TObject* Sender);
  void Button1Click(TObject* Sender);
  void exit1Click(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
};

extern TVelmora* Velmora;
