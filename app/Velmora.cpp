// Process entry: the main window and the message loop. The window's controls
// and handlers are built on top of this.
#include <windows.h>

#include "vcl/style_manager.h"

namespace {

const wchar_t kWindowClass[] = L"TVelmora";
const wchar_t kCaption[] = L"Velmora 1.0.2";
const int kClientWidth = 765;
const int kClientHeight = 419;
// Sizeable, with a system menu and a minimise box but no maximise box.
const DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Centred on the primary screen, but never left of or above the desktop.
POINT CentredOnPrimaryScreen(int width, int height) {
  POINT origin;
  origin.x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  origin.y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  if (origin.x < 0) origin.x = 0;
  if (origin.y < 0) origin.y = 0;
  return origin;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // Without its style the program still runs, in the system's look.
  TStyleManager::TrySetStyle(L"Amethyst Kamri");
  const TStylePalette* palette = TStyleManager::ActivePalette();

  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = MainWindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(instance, L"MAINICON");
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), 0));
  window_class.hbrBackground = palette != nullptr ? CreateSolidBrush(palette->window_background)
                                                  : reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&window_class)) return 0;

  RECT frame = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const POINT origin = CentredOnPrimaryScreen(width, height);

  HWND window = CreateWindowExW(0, kWindowClass, kCaption, kWindowStyle, origin.x, origin.y, width,
                                height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 0;
  ShowWindow(window, show);
  UpdateWindow(window);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
