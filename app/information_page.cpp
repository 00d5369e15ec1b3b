// The information page: the two help pages, read from the current directory
// each time their button is pressed.
#include "app/MainVelmora.h"

void TVelmora::ToolButton2Click(TObject* Sender) {
  (void)Sender;
  RichEdit1->Lines.LoadFromFile(L"use.rtf");
}

void TVelmora::ToolButton3Click(TObject* Sender) {
  (void)Sender;
  RichEdit1->Lines.LoadFromFile(L"contact.rtf");
}
