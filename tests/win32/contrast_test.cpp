// Every text of the main window, wearing its style, read off a capture of the
// real screen in the states a user meets: the text's colour against the
// colour it is drawn on must reach the WCAG 2.x AA ratio of 4.5:1, and 3:1 for
// a disabled control. In each control's rectangle the most frequent colour is
// taken as the background, and the text's colour is found among the others.
#include <windows.h>

#include <objidl.h>
// objidl first: GDI+ needs what the lean Windows header leaves out.
#include <commctrl.h>
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/win32/main_window_fixture.h"
#include "vcl/dialogs.h"
#include "vcl/style_manager.h"

namespace {

namespace fs = std::filesystem;

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
};

std::string Hex(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

// WCAG 2.x relative luminance and contrast ratio.
double Luminance(Rgb colour) {
  auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) +
         0.0722 * linear(colour.blue);
}

double ContrastRatio(Rgb a, Rgb b) {
  const double lighter = std::max(Luminance(a), Luminance(b));
  const double darker = std::min(Luminance(a), Luminance(b));
  return (lighter + 0.05) / (darker + 0.05);
}

// The whole screen as the display shows it, read through the screen's DC.
class ScreenShot {
 public:
  ScreenShot() {
    width_ = GetSystemMetrics(SM_CXSCREEN);
    height_ = GetSystemMetrics(SM_CYSCREEN);
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width_, height_, screen, 0, 0, SRCCOPY | CAPTUREBLT);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    pixels_.assign(pixels, pixels + static_cast<std::size_t>(width_) * height_);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }

  int Width() const { return width_; }
  int Height() const { return height_; }
  Rgb At(int x, int y) const {
    const std::uint32_t pixel = pixels_[static_cast<std::size_t>(y) * width_ + x];
    return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF),
            static_cast<int>(pixel & 0xFF)};
  }

  // The part `area` (screen coordinates) as a PNG file.
  bool SavePng(const fs::path& path, RECT area) const {
    IntersectRect(&area, &area, std::vector<RECT>{{0, 0, width_, height_}}.data());
    const int width = area.right - area.left, height = area.bottom - area.top;
    Gdiplus::Bitmap picture(width, height, PixelFormat24bppRGB);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb c = At(area.left + x, area.top + y);
        picture.SetPixel(x, y, Gdiplus::Color(255, static_cast<BYTE>(c.red),
                                              static_cast<BYTE>(c.green),
                                              static_cast<BYTE>(c.blue)));
      }
    }
    CLSID png{};
    CLSIDFromString(L"{557CF406-1A04-11D3-9A73-0000F81EF32E}", &png);
    return picture.Save(path.wstring().c_str(), &png, nullptr) == Gdiplus::Ok;
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

// The background of a rectangle and the colour of the text on it. The
// background is the colour that fills most of it. Text is drawn smoothed, so
// its edges blend into the background in many shades; its own colour is the
// one of the frequent others that stands out most from the background
// ("frequent": at least a quarter as many pixels as the most frequent other).
struct TwoColours {
  Rgb background, text;
  int background_pixels = 0, text_pixels = 0;
};

TwoColours DominantColours(const ScreenShot& shot, const RECT& area) {
  std::map<std::uint32_t, int> counts;
  for (int y = std::max<LONG>(area.top, 0); y < std::min<LONG>(area.bottom, shot.Height()); ++y) {
    for (int x = std::max<LONG>(area.left, 0); x < std::min<LONG>(area.right, shot.Width());
         ++x) {
      const Rgb c = shot.At(x, y);
      ++counts[static_cast<std::uint32_t>(c.red << 16 | c.green << 8 | c.blue)];
    }
  }
  std::vector<std::pair<int, std::uint32_t>> by_count;
  for (const auto& entry : counts) by_count.emplace_back(entry.second, entry.first);
  std::sort(by_count.rbegin(), by_count.rend());
  auto rgb = [](std::uint32_t value) {
    return Rgb{static_cast<int>(value >> 16 & 0xFF), static_cast<int>(value >> 8 & 0xFF),
               static_cast<int>(value & 0xFF)};
  };
  TwoColours result;
  if (by_count.empty()) return result;
  result.background = rgb(by_count[0].second);
  result.background_pixels = by_count[0].first;
  double strongest = 0;
  for (std::size_t i = 1; i < by_count.size(); ++i) {
    if (by_count[i].first * 4 < by_count[1].first) break;
    const double ratio = ContrastRatio(rgb(by_count[i].second), result.background);
    if (ratio > strongest) {
      strongest = ratio;
      result.text = rgb(by_count[i].second);
      result.text_pixels = by_count[i].first;
    }
  }
  return result;
}

// A text on the screen: what it is, where (screen coordinates), and whether
// its control is disabled.
struct Probe {
  std::string name;
  RECT area;
  bool disabled = false;
};

struct Measured {
  std::string name;
  TwoColours colours;
  double ratio = 0;
};

constexpr double kTextMinimum = 4.5;
constexpr double kDisabledMinimum = 3.0;
constexpr int kFewestTextPixels = 5;  // fewer: the rectangle shows no text

RECT Inset(RECT area, int by) {
  InflateRect(&area, -by, -by);
  return area;
}

RECT OnScreen(HWND window, RECT area) {
  MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&area), 2);
  return area;
}

RECT WindowOnScreen(HWND window, int inset = 0) {
  RECT area;
  GetWindowRect(window, &area);
  return Inset(area, inset);
}

RECT ClientOnScreen(HWND window, int inset = 0) {
  RECT area;
  GetClientRect(window, &area);
  return Inset(OnScreen(window, area), inset);
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The captured pictures go here, one per state, for people to look at.
fs::path ScreenshotFolder() { return fs::path(VELMORA_SCREENSHOT_DIR).make_preferred(); }

// The folder chooser's shell call, answering with the test's folder.
std::wstring folder_to_choose;
PIDLIST_ABSOLUTE WINAPI ChooseFolder(LPBROWSEINFOW) {
  PIDLIST_ABSOLUTE chosen = nullptr;
  SHParseDisplayName(folder_to_choose.c_str(), nullptr, &chosen, 0, nullptr);
  return chosen;
}

class TextContrast : public MainWindowTest {
 protected:
  void SetUp() override {
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gdiplus_, &input, nullptr);
    ASSERT_TRUE(TStyleManager::TrySetStyle(L"Amethyst Kamri", false));
    SetCursorPos(0, 0);  // off the window: nothing is hot unless a test makes it so
    scratch_ = ScreenshotFolder() / "scratch" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(scratch_);
    fs::create_directories(scratch_ / "temp");
    fs::create_directories(scratch_ / "pictures");
    SetEnvironmentVariableW(L"TMP", (scratch_ / "temp").c_str());
    SetEnvironmentVariableW(L"TEMP", (scratch_ / "temp").c_str());
    BrowseForFolder = &ChooseFolder;
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    BrowseForFolder = &SHBrowseForFolderW;
    TStyleManager::UseSystemStyle();
    Gdiplus::GdiplusShutdown(gdiplus_);
  }

  HWND Form() const { return Velmora->Handle(); }

  // Everything repainted and on the display, then captured; the window's
  // part is saved as `state`.png.
  // `pump` false: no waiting message is handled first (a mouse leave
  // would end a hot face).
  // With `keep_mouse_state` the messages are handled all the same, but a
  // mouse leaving a control is not: the states a test set with the mouse's
  // messages stay, whenever Wine's own look at the pointer comes.
  ScreenShot Capture(const std::string& state, HWND also = nullptr, bool keep_mouse_state = false) {
    RedrawWindow(Form(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    if (also != nullptr) {
      RedrawWindow(also, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }
    // Handling messages is also what lets Wine put what was painted on the
    // screen: without it a loaded machine showed the faces from before.
    if (keep_mouse_state) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_MOUSELEAVE) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    } else {
      application.ProcessMessages();
    }
    ScreenShot shot;
    RECT area = WindowOnScreen(Form());
    if (also != nullptr) {
      const RECT extra = WindowOnScreen(also);
      UnionRect(&area, &area, &extra);
    }
    fs::create_directories(ScreenshotFolder());
    EXPECT_TRUE(shot.SavePng(ScreenshotFolder() / (state + ".png"), area)) << state;
    return shot;
  }

  // Measures every probe; a text below its minimum fails, naming the control
  // and both colours. Returns what was measured, for the report and for
  // comparisons between states.
  std::vector<Measured> ExpectReadable(const ScreenShot& shot, const std::string& state,
                                       const std::vector<Probe>& probes) {
    std::vector<Measured> all;
    for (const Probe& probe : probes) {
      const TwoColours colours = DominantColours(shot, probe.area);
      const double ratio = ContrastRatio(colours.text, colours.background);
      const double minimum = probe.disabled ? kDisabledMinimum : kTextMinimum;
      char figure[16];
      std::snprintf(figure, sizeof figure, "%.2f", ratio);
      std::printf("[contrast] %-14s %-40s text %s on %s  %5s:1%s\n", state.c_str(),
                  probe.name.c_str(), Hex(colours.text).c_str(), Hex(colours.background).c_str(),
                  figure, probe.disabled ? " (disabled)" : "");
      EXPECT_GE(colours.text_pixels, kFewestTextPixels)
          << state << ": " << probe.name << " shows no text on " << Hex(colours.background);
      EXPECT_GE(ratio, minimum) << state << ": " << probe.name << ": text "
                                << Hex(colours.text) << " on " << Hex(colours.background)
                                << " is " << figure << ":1, below " << minimum << ":1";
      all.push_back({probe.name, colours, ratio});
    }
    return all;
  }

  static void Click(TControl* control) { SendMessageW(control->Handle(), BM_CLICK, 0, 0); }

  // "reload", then the first drive picked as a user picks it.
  void ReloadAndPick() {
    Click(Velmora->SpeedButton1);
    const HWND list = Velmora->ComboBoxDevices->Handle();
    ASSERT_GT(Velmora->ComboBoxDevices->Items.Count(), 0) << "no removable drive to pick";
    int pick = 0;
    for (int i = 0; i < Velmora->ComboBoxDevices->Items.Count(); ++i) {
      if (Velmora->ComboBoxDevices->Items.Strings(i) == L"E:") pick = i;
    }
    SendMessageW(list, CB_SETCURSEL, pick, 0);
    SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    SetFocus(list);  // where a pick by mouse or keyboard leaves the focus
  }

  void ChooseDestination() {
    folder_to_choose = (scratch_ / "pictures").wstring();
    Click(Velmora->SpeedButton2);
    ASSERT_EQ(Velmora->LabelDestDir->Caption(), folder_to_choose);
  }

  // The texts of the first page that are there in every state.
  std::vector<Probe> FirstPageTexts() const {
    std::vector<Probe> probes;
    for (TLabel* label : {Velmora->Labelszam1, Velmora->Label5, Velmora->Label4, Velmora->Label2,
                          Velmora->Label6, Velmora->Label3, Velmora->Label1}) {
      probes.push_back({Narrow(label->Name) + " \"" + Narrow(label->Caption()) + "\"",
                        WindowOnScreen(label->Handle())});
    }
    for (TControl* button :
         {static_cast<TControl*>(Velmora->SpeedButton1), static_cast<TControl*>(Velmora->SpeedButton2),
          static_cast<TControl*>(Velmora->SpeedButtonDataBack)}) {
      probes.push_back({Narrow(button->Name) + " \"" + Narrow(button->Caption()) + "\"",
                        WindowOnScreen(button->Handle(), 2), !button->Enabled()});
    }
    probes.push_back({"Button1 \"Abort Process\"", WindowOnScreen(Velmora->Button1->Handle(), 3)});
    AddTabsAndMenu(&probes);
    return probes;
  }

  void AddTabsAndMenu(std::vector<Probe>* probes) const {
    const HWND tabs = Velmora->PageControl1->Handle();
    const int active = TabCtrl_GetCurSel(tabs);
    for (int index = 0; index < TabCtrl_GetItemCount(tabs); ++index) {
      RECT item;
      TabCtrl_GetItemRect(tabs, index, &item);
      TControl* page = Velmora->PageControl1->Controls()[static_cast<std::size_t>(index)];
      probes->push_back({"tab \"" + Narrow(page->Caption()) + "\" (" +
                             (index == active ? "active" : "inactive") + ")",
                         Inset(OnScreen(tabs, item), 3)});
    }
    RECT item;
    if (GetMenuItemRect(Form(), GetMenu(Form()), 0, &item)) {
      probes->push_back({"menu \"Exit\"", Inset(item, 1)});
    } else {
      ADD_FAILURE() << "the menu bar's item has no place on the screen";
    }
  }

  Probe ComboField(const std::string& what) const {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    const HWND combo = Velmora->ComboBoxDevices->Handle();
    EXPECT_TRUE(GetComboBoxInfo(combo, &info));
    return {"ComboBoxDevices " + what, Inset(OnScreen(combo, info.rcItem), 2),
            !Velmora->ComboBoxDevices->Enabled()};
  }

  ULONG_PTR gdiplus_ = 0;
  fs::path scratch_;
};

TEST(ContrastRatio, FollowsTheWcagFormula) {
  struct Case {
    Rgb a, b;
    double ratio;
  };
  const Case cases[] = {
      {{0, 0, 0}, {255, 255, 255}, 21.0},
      {{255, 255, 255}, {0, 0, 0}, 21.0},  // either order
      {{119, 119, 119}, {255, 255, 255}, 4.48},
      {{118, 118, 118}, {255, 255, 255}, 4.54},
      {{255, 0, 0}, {255, 255, 255}, 4.00},
      {{0, 0, 255}, {255, 255, 255}, 8.59},
      {{71, 51, 95}, {71, 51, 95}, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01) << Hex(c.a) << " on " << Hex(c.b);
  }
}

TEST_F(TextContrast, AtStart) {
  const ScreenShot shot = Capture("at-start");
  const std::vector<Measured> seen = ExpectReadable(shot, "at start", FirstPageTexts());
  // The step numbers keep the form's own dark blue; the style reads well
  // around it rather than over it.
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t step = 0; step < 3; ++step) {
    EXPECT_EQ(Hex(seen[step].colours.text), "#0000A0") << seen[step].name;
  }
}

TEST_F(TextContrast, AfterAReloadWithADrivePicked) {
  ReloadAndPick();
  ChooseDestination();
  const ScreenShot shot = Capture("drive-picked");
  std::vector<Probe> probes = FirstPageTexts();
  probes.push_back(ComboField("picked entry, focused"));
  probes.push_back({"LabeLlinkTo \"" + Narrow(Velmora->LabeLlinkTo->Caption()) + "\"",
                    WindowOnScreen(Velmora->LabeLlinkTo->Handle())});
  probes.push_back({"LabelDestDir (the folder)", WindowOnScreen(Velmora->LabelDestDir->Handle())});
  ExpectReadable(shot, "drive picked", probes);

  SetFocus(Velmora->Button1->Handle());
  const ScreenShot unfocused = Capture("drive-picked-unfocused");
  ExpectReadable(unfocused, "drive picked",
                 {ComboField("picked entry, not focused"),
                  {"Button1 \"Abort Process\", focused", WindowOnScreen(Velmora->Button1->Handle(), 4)}});
}

// While "reload" fills the list, the list and the button are disabled: still
// readable, and drawn otherwise than when enabled.
TEST_F(TextContrast, WhileTheListIsFilled) {
  ReloadAndPick();
  SetFocus(Velmora->Button1->Handle());
  const std::vector<Probe> enabled_probes = {
      ComboField("picked entry"),
      {"SpeedButton1 \"reload\"", WindowOnScreen(Velmora->SpeedButton1->Handle(), 2)}};
  const std::vector<Measured> enabled = ExpectReadable(Capture("enabled"), "enabled", enabled_probes);

  Velmora->SpeedButton1->SetEnabled(false);
  Velmora->ComboBoxDevices->SetEnabled(false);
  const std::vector<Probe> disabled_probes = {
      ComboField("picked entry"),
      {"SpeedButton1 \"reload\"", WindowOnScreen(Velmora->SpeedButton1->Handle(), 2), true}};
  const std::vector<Measured> disabled =
      ExpectReadable(Capture("list-being-filled"), "disabled", disabled_probes);
  ASSERT_EQ(enabled.size(), disabled.size());
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    EXPECT_FALSE(enabled[i].colours.text == disabled[i].colours.text &&
                 enabled[i].colours.background == disabled[i].colours.background)
        << disabled[i].name << " looks the same disabled as enabled: "
        << Hex(disabled[i].colours.text) << " on " << Hex(disabled[i].colours.background);
  }
}

TEST_F(TextContrast, TheOpenedDriveList) {
  ReloadAndPick();
  const HWND combo = Velmora->ComboBoxDevices->Handle();
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  ASSERT_TRUE(IsWindowVisible(info.hwndList));
  const ScreenShot shot = Capture("drive-list-opened", info.hwndList);
  std::vector<Probe> probes;
  const int picked = Velmora->ComboBoxDevices->ItemIndex();
  for (int index = 0; index < Velmora->ComboBoxDevices->Items.Count(); ++index) {
    RECT item;
    SendMessageW(info.hwndList, LB_GETITEMRECT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
    probes.push_back({"opened list entry \"" + Narrow(Velmora->ComboBoxDevices->Items.Strings(index)) +
                          "\"" + (index == picked ? " (highlighted)" : ""),
                      Inset(OnScreen(info.hwndList, item), 1)});
  }
  ASSERT_GE(probes.size(), 2u) << "the test prefix has more than one removable drive";
  ExpectReadable(shot, "list opened", probes);
  SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
}

TEST_F(TextContrast, TheLogAfterARecovery) {
  ReloadAndPick();
  ChooseDestination();
  Click(Velmora->SpeedButtonDataBack);  // returns when the copy has ended
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (Velmora->IdThreadComponent1->Running()) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the scan never ended";
    application.ProcessMessages();
    Sleep(1);
  }
  application.ProcessMessages();
  ASSERT_TRUE(IsWindowVisible(Velmora->Memo1->Handle()));
  ASSERT_NE(Velmora->Memo1->Lines.Text(), L"");
  const ScreenShot shot = Capture("log-after-recovery");
  std::vector<Probe> probes = FirstPageTexts();
  probes.push_back({"Memo1 (the log)", ClientOnScreen(Velmora->Memo1->Handle(), 1)});
  ExpectReadable(shot, "log shown", probes);
}

TEST_F(TextContrast, TheInformationPage) {
  const HWND tabs = Velmora->PageControl1->Handle();
  TabCtrl_SetCurSel(tabs, 1);
  NMHDR change{tabs, static_cast<UINT_PTR>(GetDlgCtrlID(tabs)), static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(GetParent(tabs), WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
  ASSERT_TRUE(IsWindowVisible(Velmora->TabSheet2->Handle()));
  const ScreenShot shot = Capture("information-page");
  std::vector<Probe> probes;
  const HWND toolbar = Velmora->ToolBar1->Handle();
  for (int index = 0; index < static_cast<int>(Velmora->ToolBar1->Buttons.size()); ++index) {
    RECT item;
    SendMessageW(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&item));
    probes.push_back({"tool button \"" + Narrow(Velmora->ToolBar1->Buttons[index]->Caption) + "\"",
                      Inset(OnScreen(toolbar, item), 2)});
  }
  probes.push_back({"RichEdit1 (the help text)", ClientOnScreen(Velmora->RichEdit1->Handle(), 1)});
  AddTabsAndMenu(&probes);
  ExpectReadable(shot, "information", probes);
}

// A speed button under the mouse and one held down show other faces, each
// readable.
TEST_F(TextContrast, SpeedButtonsHotAndPressed) {
  const HWND hot = Velmora->SpeedButton2->Handle();
  const RECT hot_area = WindowOnScreen(hot);
  SetCursorPos((hot_area.left + hot_area.right) / 2, (hot_area.top + hot_area.bottom) / 2);
  SendMessageW(hot, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  const HWND pressed = Velmora->SpeedButtonDataBack->Handle();
  SendMessageW(pressed, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  const ScreenShot shot = Capture("buttons-hot-and-pressed", nullptr, true);
  const std::vector<Measured> seen = ExpectReadable(
      shot, "hot, pressed",
      {{"SpeedButton1 \"reload\"", WindowOnScreen(Velmora->SpeedButton1->Handle(), 2)},
       {"SpeedButton2 \"choose directory\" (hot)", WindowOnScreen(hot, 2)},
       {"SpeedButtonDataBack \"start image recovery\" (pressed)", WindowOnScreen(pressed, 2)}});
  SendMessageW(pressed, WM_LBUTTONUP, 0, MAKELPARAM(-20, -20));  // let go outside: no click
  SetCursorPos(0, 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[1].colours.background == seen[0].colours.background) << "no hot face";
  EXPECT_FALSE(seen[2].colours.background == seen[0].colours.background) << "no pressed face";
}

}  // namespace
