// Handlers whose work is not in the program yet: the window is wired to them
// so that every control of the form has its handler from the start.
#include "app/MainVelmora.h"

void TVelmora::SpeedButton1Click(TObject* Sender) { (void)Sender; }
void TVelmora::ComboBoxDevicesChange(TObject* Sender) { (void)Sender; }
void TVelmora::JvComputerInfoEx1DeviceAdded(TObject* Sender) { (void)Sender; }
void TVelmora::ToolButton2Click(TObject* Sender) { (void)Sender; }
void TVelmora::ToolButton3Click(TObject* Sender) { (void)Sender; }

