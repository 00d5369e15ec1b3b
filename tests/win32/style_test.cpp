// TStyleManager in a program that carries the shipped style (AMETHYSTKAMRI)
// and a broken one (BROKEN) as resources, see style_test.rc. Error boxes are
// looked at and closed from a second thread, the way a user would see and
// close them.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vcl/style_manager.h"

namespace {

// What a box on the screen showed.
struct SeenBox {
  std::wstring text;                  // its static texts, one after another
  std::vector<std::wstring> buttons;  // the texts of its buttons
  bool error_icon = false;
  bool closed_by_its_button = false;
};

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

struct BoxSearch {
  std::set<HWND>* done;
  HWND found;
};

BOOL CALLBACK FindErrorBox(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<BoxSearch*>(lparam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == GetCurrentProcessId() && IsWindowVisible(window) && TextOf(window) == L"Error" &&
      search->done->count(window) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

struct BoxContents {
  SeenBox* seen;
  HWND button;
};

BOOL CALLBACK ReadBoxControl(HWND control, LPARAM lparam) {
  auto* contents = reinterpret_cast<BoxContents*>(lparam);
  const std::wstring kind = ClassOf(control);
  if (_wcsicmp(kind.c_str(), L"Button") == 0) {
    contents->seen->buttons.push_back(TextOf(control));
    contents->button = control;
  } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
    if ((GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      const auto icon = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0));
      contents->seen->error_icon = icon != nullptr && icon == LoadIconW(nullptr, IDI_ERROR);
    } else {
      contents->seen->text += TextOf(control);
    }
  }
  return TRUE;
}

// Reads the box, then clicks its button if it has exactly one; a box that is
// still open after that is closed anyway, so that a failing test cannot hang.
SeenBox ReadAndClose(HWND box) {
  SeenBox seen;
  BoxContents contents = {&seen, nullptr};
  EnumChildWindows(box, ReadBoxControl, reinterpret_cast<LPARAM>(&contents));
  if (seen.buttons.size() == 1) {
    SendMessageW(contents.button, BM_CLICK, 0, 0);
    seen.closed_by_its_button = !IsWindowVisible(box);
  }
  if (!seen.closed_by_its_button) PostMessageW(box, WM_CLOSE, 0, 0);
  return seen;
}

// Runs `call` on this thread while a second thread looks for "Error" boxes of
// this process, reads each one and closes it. A box is modal, so the call
// cannot return while one is open: every box it shows is seen.
bool RunWatched(const std::function<bool()>& call, std::vector<SeenBox>* boxes) {
  std::atomic<bool> returned(false);
  std::thread watcher([&returned, boxes] {
    std::set<HWND> done;
    while (!returned) {
      BoxSearch search = {&done, nullptr};
      EnumWindows(FindErrorBox, reinterpret_cast<LPARAM>(&search));
      if (search.found == nullptr) {
        Sleep(20);
        continue;
      }
      done.insert(search.found);
      boxes->push_back(ReadAndClose(search.found));
    }
  });
  const bool result = call();
  returned = true;
  watcher.join();
  return result;
}

TStyleFile ShippedStyle() {
  std::ifstream file(VELMORA_ART_DIR "/amethyst-kamri.style", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  TStyleFile style = {};
  std::string error;
  EXPECT_TRUE(ParseStyle(text.str(), &style, &error)) << error;
  return style;
}

void ExpectShippedStyleActive() {
  const TStyleFile shipped = ShippedStyle();
  const TStylePalette* palette = TStyleManager::ActivePalette();
  ASSERT_NE(palette, nullptr);
  for (std::size_t i = 0; i < kStyleKeyCount; ++i) {
    EXPECT_EQ(palette->*kStyleKeys[i].entry, shipped.palette.*kStyleKeys[i].entry)
        << kStyleKeys[i].key;
  }
  EXPECT_EQ(TStyleManager::ActiveStyleName(), L"Amethyst Kamri");
}

class StyleManager : public testing::Test {
 protected:
  void SetUp() override { TStyleManager::UseSystemStyle(); }
  void TearDown() override { TStyleManager::UseSystemStyle(); }
};

TEST_F(StyleManager, ResourceNameIsTheNameInUpperCaseWithoutBlanks) {
  const struct {
    const wchar_t* name;
    const wchar_t* resource;
  } cases[] = {
      {L"Amethyst Kamri", L"AMETHYSTKAMRI"},
      {L"amethyst kamri", L"AMETHYSTKAMRI"},
      {L" Amethyst  Kamri ", L"AMETHYSTKAMRI"},
      {L"Amethyst\tKamri", L"AMETHYSTKAMRI"},
      {L"Dusk 2", L"DUSK2"},
      {L"\u00fcber Blau", L"\u00dcBERBLAU"},
      {L"", L""},
      {L"   ", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TStyleManager::ResourceName(c.name), c.resource) << c.name;
  }
}

TEST_F(StyleManager, TheSystemLookIsActiveUntilAStyleIsSet) {
  EXPECT_EQ(TStyleManager::ActivePalette(), nullptr);
  EXPECT_EQ(TStyleManager::ActiveStyleName(), L"");
}

TEST_F(StyleManager, SetsTheShippedStyleFromTheProgramsResourcesWithoutABox) {
  const wchar_t* names[] = {L"Amethyst Kamri", L"amethyst kamri", L"AMETHYSTKAMRI",
                            L" Amethyst Kamri "};
  for (const wchar_t* name : names) {
    TStyleManager::UseSystemStyle();
    std::vector<SeenBox> boxes;
    EXPECT_TRUE(RunWatched([name] { return TStyleManager::TrySetStyle(name); }, &boxes)) << name;
    EXPECT_TRUE(boxes.empty()) << name << ": " << boxes.size() << " boxes";
    ExpectShippedStyleActive();
  }
}

TEST_F(StyleManager, BackToTheSystemLook) {
  ASSERT_TRUE(TStyleManager::TrySetStyle(L"Amethyst Kamri", false));
  TStyleManager::UseSystemStyle();
  EXPECT_EQ(TStyleManager::ActivePalette(), nullptr);
  EXPECT_EQ(TStyleManager::ActiveStyleName(), L"");
}

// Names without a valid style: no resource, an unparsable one, none at all.
const wchar_t* const kNamesWithoutAStyle[] = {L"No Such Style", L"Broken", L""};

TEST_F(StyleManager, AStyleThatIsNotThereIsReportedInABoxWithACloseButton) {
  for (const wchar_t* name : kNamesWithoutAStyle) {
    std::vector<SeenBox> boxes;
    EXPECT_FALSE(RunWatched([name] { return TStyleManager::TrySetStyle(name, true); }, &boxes))
        << name;
    ASSERT_EQ(boxes.size(), 1u) << name;
    const SeenBox& box = boxes[0];
    EXPECT_NE(box.text.find(L"Style '" + std::wstring(name) + L"' not found"), std::wstring::npos)
        << name << ": the box says " << box.text;
    ASSERT_EQ(box.buttons.size(), 1u) << name;
    EXPECT_EQ(box.buttons[0], L"&Close") << name;
    EXPECT_TRUE(box.error_icon) << name;
    EXPECT_TRUE(box.closed_by_its_button) << name;
    EXPECT_EQ(TStyleManager::ActivePalette(), nullptr) << name;
  }
}

TEST_F(StyleManager, WithoutTheBoxAStyleThatIsNotThereIsOnlyAFalse) {
  for (const wchar_t* name : kNamesWithoutAStyle) {
    std::vector<SeenBox> boxes;
    EXPECT_FALSE(RunWatched([name] { return TStyleManager::TrySetStyle(name, false); }, &boxes))
        << name;
    EXPECT_TRUE(boxes.empty()) << name << ": " << boxes.size() << " boxes";
    EXPECT_EQ(TStyleManager::ActivePalette(), nullptr) << name;
  }
}

TEST_F(StyleManager, AFailedSwitchKeepsTheActiveStyle) {
  ASSERT_TRUE(TStyleManager::TrySetStyle(L"Amethyst Kamri", false));
  for (const wchar_t* name : kNamesWithoutAStyle) {
    std::vector<SeenBox> boxes;
    EXPECT_FALSE(RunWatched([name] { return TStyleManager::TrySetStyle(name, false); }, &boxes))
        << name;
    EXPECT_TRUE(boxes.empty()) << name;
    ExpectShippedStyleActive();
  }
}

}  // namespace
