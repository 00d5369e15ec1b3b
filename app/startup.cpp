#include "app/startup.h"

#include "app/MainVelmora.h"
#include "vcl/style_manager.h"

void StartVelmora(const wchar_t* style_name) {
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  // Without its style the program still runs, in the system's look.
  TStyleManager::TrySetStyle(style_name);
  Application->CreateForm(Velmora);
  Application->Run();
}
