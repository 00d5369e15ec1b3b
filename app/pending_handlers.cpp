// Handlers whose work is not in the program yet: the window is wired to them
// so that every control of the form has its handler from the start.
#include "app/MainVelmora.h"

void TVelmora::SpeedButtonDataBackClick(TObject* Sender) { (void)Sender; }
void TVelmora::IdThreadComponent1Run(TObject* Sender) { (void)Sender; }
void TVelmora::Button1Click(TObject* Sender) { (void)Sender; }
void TVelmora::FormClose(TObject* Sender) { (void)Sender; }

void TVelmora::exit1Click(TObject* Sender) {
  (void)Sender;
  Application->Terminate();
}
