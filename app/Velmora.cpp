// Process entry: the whole program runs inside one exception guard and the
// entry returns 0 in every case.
#include <windows.h>

#include "app/startup.h"
#include "vcl/forms.h"

namespace {

void Run() { StartVelmora(L"Amethyst Kamri"); }

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  TApplication application;
  return RunApplicationGuarded(application, &Run);
}
