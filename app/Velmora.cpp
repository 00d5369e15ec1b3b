// Process entry: the application object, the visual style, the main form and
// the message loop, inside one exception guard. Returns 0 in every case.
#include <windows.h>

#include "app/MainVelmora.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  TApplication application;
  Application = &application;
  try {
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Velmora);
    Application->Run();
  } catch (const Exception& exception) {
    Application->ShowException(exception);  // the silent kind too
  } catch (...) {
    Application->ShowException(Exception(L""));
  }
  Application->DestroyForms();
  Application = nullptr;
  return 0;
}
