// Process entry: the application object, the visual style, the main form and
// the message loop, inside one exception guard. Returns 0 in every case.
#include <windows.h>

#include "app/MainVelmora.h"
#include "vcl/style_manager.h"

namespace {

void StartAndRun() {
  Application->Initialize();
  Application->MainFormOnTaskBar = true;
  // Without its style the program still runs, in the system's look.
  TStyleManager::TrySetStyle(L"Amethyst Kamri");
  Application->CreateForm(Velmora);
  Application->Run();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  TApplication application;
  return RunApplicationGuarded(application, &StartAndRun);
}
