#include "vcl/menus.h"

#include "vcl/forms.h"

void TMenuItem::Click() {
  if (!OnClick) return;
  try {
    OnClick(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

TMainMenu::~TMainMenu() {
  for (TMenuItem* item : Items) delete item;
}

HMENU TMainMenu::Handle() {
  if (handle_ != nullptr) return handle_;
  handle_ = CreateMenu();
  WORD id = kFirstCommand;
  for (TMenuItem* item : Items) AppendMenuW(handle_, MF_STRING, id++, item->Caption.c_str());
  return handle_;
}

TMenuItem* TMainMenu::ItemForCommand(WORD id) const {
  if (id < kFirstCommand || id >= kFirstCommand + Items.size()) return nullptr;
  return Items[id - kFirstCommand];
}
