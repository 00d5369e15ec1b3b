// The main window in this process: built from its description, shown, and
// driven with messages as a user's clicks would arrive.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/MainVelmora.h"
#include "app/startup.h"
#include "imaging/log_handover.h"
#include "imaging/recovery_state.h"
#include "tests/win32/main_window_fixture.h"
#include "vcl/dialogs.h"
#include "vcl/form_description.h"
#include "vcl/style_manager.h"
#include "vcl/ui_thread.h"

namespace {

// Tests the main window, its boxes and the hand-over between threads inside the test process.
// Window tests drive the controls with messages and read the outcome from the Velmora object or
// the recorded boxes; a sent message is handled before the call returns, a posted one needs the
// message loop to run. Where the main thread would be stuck in a modal box, a second thread finds
// the box, reads it and clicks its button. Worker tests call UiThreadInitialize first, and plain
// variables written by a thread are read after it has ended.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

using Box = RecordedBox;

class WindowTest : public MainWindowTest {
 protected:
  // A control's window rectangle in its parent's client area.
  static RECT RectInParent(HWND window) {
    RECT rect;
    GetWindowRect(window, &rect);
    // The two corners are mapped as two points from screen to client coordinates. With the
    // parent's client area starting at 100,100 on the screen, a control at 130,150 comes out at
    // 30,50.
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }
};

TEST_F(WindowTest, OpensAsDescribed) {
  const HWND window = Velmora->Handle();
  EXPECT_EQ(Velmora->Caption(), L"Velmora 1.0.2");
  RECT client;
  GetClientRect(window, &client);
  // A client rectangle starts at 0,0, so right and bottom are its width and height.
  EXPECT_EQ(client.right, 765);
  EXPECT_EQ(client.bottom, 419);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  EXPECT_NE(style & WS_SYSMENU, 0);
  EXPECT_NE(style & WS_THICKFRAME, 0);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);

  EXPECT_EQ(Velmora->PageControl1->ActivePageIndex(), 0);
  // IsWindowVisible also asks the parents, so this holds only while the form and its page control
  // are shown too.
  EXPECT_TRUE(IsWindowVisible(Velmora->TabSheet1->Handle()));
  EXPECT_FALSE(IsWindowVisible(Velmora->TabSheet2->Handle()));
  EXPECT_TRUE(IsWindowVisible(Velmora->Image1->Handle()));
  EXPECT_FALSE(IsWindowVisible(Velmora->Memo1->Handle()));
  EXPECT_EQ(Velmora->Image1->Align(), alClient);
  EXPECT_EQ(Velmora->LabeLlinkTo->Caption(), L"");
  EXPECT_EQ(Velmora->LabelDestDir->Caption(), L"");
}

// The caption buttons' glyphs come from the Marlett font; without it Wine
// draws them as the letters "0 1 r". The prefix must offer the real face.
TEST(CaptionFont, TheCaptionButtonsFontIsThere) {
  const HDC screen = GetDC(nullptr);
  // CreateFontW succeeds even for a name that is not installed. The match is made when the font is
  // selected into a device context, so the context is asked which face it really got.
  const HFONT font = CreateFontW(16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SYMBOL_CHARSET, 0, 0,
                                 0, 0, L"Marlett");
  const HGDIOBJ previous = SelectObject(screen, font);
  wchar_t face[LF_FACESIZE] = L"";
  GetTextFaceW(screen, LF_FACESIZE, face);
  // A font must not be deleted while it is still selected, so the previous one goes back first.
  SelectObject(screen, previous);
  DeleteObject(font);
  ReleaseDC(nullptr, screen);
  EXPECT_STREQ(face, L"Marlett") << "the font system gave another face in its place";
}

// Every control with a place in the description sits there, at its size,
// with its caption. Labels that size themselves are checked for their place.
TEST_F(WindowTest, EveryControlIsWhereTheDescriptionPutsIt) {
  // The expected places come from the description in this program's own resources, so no second
  // list of coordinates has to be kept here.
  const HRSRC resource = FindResourceW(nullptr, L"MAINVELMORA", MAKEINTRESOURCEW(10));
  ASSERT_NE(resource, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, resource)));
  FormDescription description;
  std::string error;
  // Resource data has no terminating zero to rely on, so the length comes from the resource's
  // size.
  ASSERT_TRUE(ParseFormDescription(std::string_view(text, SizeofResource(nullptr, resource)),
                                   &description, &error))
      << error;
  int checked = 0;
  for (const FormObject& object : description.objects) {
    int bounds[4];
    // Objects without bounds, or whose bounds do not read as four numbers, are skipped and not
    // counted.
    if (object.Find("Bounds") == nullptr || !GetInts(object, "Bounds", 4, bounds, &error)) continue;
    const std::wstring name(object.name.begin(), object.name.end());
    // The cast gives null both for a name the form does not know and for a component that is not a
    // control; either one fails the test.
    auto* control = dynamic_cast<TControl*>(Velmora->FindComponent(name));
    ASSERT_NE(control, nullptr) << object.name;
    const RECT rect = RectInParent(control->Handle());
    EXPECT_EQ(rect.left, bounds[0]) << object.name;
    EXPECT_EQ(rect.top, bounds[1]) << object.name;
    if (dynamic_cast<TLabel*>(control) == nullptr) {  // labels take their text's size
      EXPECT_EQ(rect.right - rect.left, bounds[2]) << object.name;
      EXPECT_EQ(rect.bottom - rect.top, bounds[3]) << object.name;
    }
    std::string caption;
    // Panels are left out of the caption check, though their place and size are checked above.
    if (object.Find("Caption") != nullptr && GetString(object, "Caption", &caption, &error) &&
        dynamic_cast<TPanel*>(control) == nullptr) {
      EXPECT_EQ(Narrow(control->Caption()), caption) << object.name;
    }
    ++checked;
  }
  // Keeps the test from passing when the loop skipped nearly everything: at least 21 controls must
  // have been compared.
  EXPECT_GT(checked, 20);
}

TEST_F(WindowTest, PagesAndToolButtonsHaveTheirSizes) {
  for (TTabSheet* page : {Velmora->TabSheet1, Velmora->TabSheet2}) {
    RECT client;
    // The second page is hidden at this point, but a hidden window still has its client size.
    GetClientRect(page->Handle(), &client);
    EXPECT_EQ(client.right, 755);
    EXPECT_EQ(client.bottom, 389);
  }
  for (int index : {0, 1}) {
    RECT item;
    ASSERT_TRUE(SendMessageW(Velmora->ToolBar1->Handle(), TB_GETITEMRECT, index,
                             reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(item.right - item.left, 70);
    EXPECT_EQ(item.bottom - item.top, 19);
  }
}

TEST_F(WindowTest, MenuBarHoldsOneCommandThatActsOnTheBar) {
  const HMENU bar = GetMenu(Velmora->Handle());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  EXPECT_EQ(GetSubMenu(bar, 0), nullptr);  // a command, not a submenu
  wchar_t text[32] = L"";
  GetMenuStringW(bar, 0, text, 32, MF_BYPOSITION);
  EXPECT_STREQ(text, L"Exit");
  const UINT id = GetMenuItemID(bar, 0);
  // The high word 0 marks the command as coming from a menu. The send returns after the handler
  // has run, so the flag can be read right away.
  SendMessageW(Velmora->Handle(), WM_COMMAND, MAKEWPARAM(id, 0), 0);  // as a click on it sends
  EXPECT_TRUE(application.Terminated());
}

TEST_F(WindowTest, ExceptionInAHandlerShowsOneBoxAndTheWindowGoesOn) {
  Velmora->SpeedButton1->OnClick = [](TObject*) {
    // The box must show the message of the inner exception, not "outer", and close it with a full
    // stop.
    throw Exception(L"outer", std::make_shared<Exception>(L"Cannot read the drive"));
  };
  SendMessageW(Velmora->SpeedButton1->Handle(), BM_CLICK, 0, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Cannot read the drive.");
  EXPECT_EQ(boxes[0].caption, L"window_tests");  // from window_tests.exe
  EXPECT_TRUE(IsWindow(Velmora->Handle()));

  // This throw must add no box, so the box from the thrown 42 below is the second one and not the
  // third.
  Velmora->SpeedButton1->OnClick = [](TObject*) { throw EAbort(); };
  SendMessageW(Velmora->SpeedButton1->Handle(), BM_CLICK, 0, 0);
  Velmora->SpeedButton1->OnClick = [](TObject*) { throw 42; };
  SendMessageW(Velmora->SpeedButton1->Handle(), BM_CLICK, 0, 0);
  ASSERT_EQ(boxes.size(), 2u) << "the silent kind is dropped";
  EXPECT_EQ(boxes[1].text, L"");  // not an Exception: an empty message
  EXPECT_FALSE(application.Terminated());
}

// What the folder chooser gave the shell, and what the shell answers.
struct BrowseCall {
  UINT flags = 0;
  std::wstring title;
  bool had_root = false;
  // Counts the BFFM_SETSELECTIONW messages that the start-up callback sends to the dialog.
  int selections_set = 0;
};
// Global, because the function put in place of the shell's has a fixed signature with no room for
// a test's own data.
BrowseCall last_browse;
std::wstring browse_answer;  // empty: the user cancels

// Everything goes on to DefWindowProcW, the counted message too, as window creation fails without
// its default handling.
LRESULT CALLBACK CountSelections(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == BFFM_SETSELECTIONW) ++last_browse.selections_set;
  return DefWindowProcW(window, message, w, l);
}

// Called in place of the shell's function through the BrowseForFolder pointer. It records the
// request, runs the callback once with BFFM_INITIALIZED, and then answers with the item list for
// browse_answer, or with null as for a cancel.
PIDLIST_ABSOLUTE WINAPI FakeBrowseForFolder(LPBROWSEINFOW info) {
  // A fresh record for each opening, so the counts of an earlier one do not carry over.
  last_browse = BrowseCall{};
  last_browse.flags = info->ulFlags;
  last_browse.title = info->lpszTitle;
  last_browse.had_root = info->pidlRoot != nullptr;
  // The start-up callback as the real dialog runs it, on a window that
  // counts the selections it is asked to make.
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &CountSelections;
  window_class.lpszClassName = L"FakeBrowseDialog";
  // On a second opening this fails because the class name is already registered; the first
  // registration is still there and serves the new window.
  RegisterClassW(&window_class);
  const HWND dialog = CreateWindowW(L"FakeBrowseDialog", L"", WS_POPUP, 0, 0, 300, 300, nullptr,
                                    nullptr, nullptr, nullptr);
  info->lpfn(dialog, BFFM_INITIALIZED, 0, info->lParam);
  DestroyWindow(dialog);
  if (browse_answer.empty()) return nullptr;
  // Stays null if the path cannot be parsed, which the caller sees as a cancel.
  PIDLIST_ABSOLUTE chosen = nullptr;
  SHParseDisplayName(browse_answer.c_str(), nullptr, &chosen, 0, nullptr);
  // As with the real function, the item list now belongs to the caller.
  return chosen;
}

TEST_F(WindowTest, ChoosingTheDestinationFolder) {
  // Has to be in place before the click, or the real modal dialog would open and wait for a user.
  BrowseForFolder = &FakeBrowseForFolder;
  wchar_t windows_folder[MAX_PATH];
  GetWindowsDirectoryW(windows_folder, MAX_PATH);

  browse_answer = windows_folder;
  SendMessageW(Velmora->SpeedButton2->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(Velmora->LabelDestDir->Caption(), windows_folder);
  EXPECT_EQ(last_browse.flags, 0x241u);
  EXPECT_EQ(last_browse.title, L"Select directory");
  EXPECT_FALSE(last_browse.had_root);
  EXPECT_EQ(last_browse.selections_set, 0);

  browse_answer.clear();  // cancel: the earlier choice stays
  SendMessageW(Velmora->SpeedButton2->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(Velmora->LabelDestDir->Caption(), windows_folder);
  EXPECT_EQ(last_browse.selections_set, 0) << "every opening starts with nothing selected";
  // Puts the real function back for later tests. The checks above are EXPECTs, which go on after a
  // failure, so this line is still reached.
  BrowseForFolder = &SHBrowseForFolderW;
}

// The first case adds up as 0x1 (BIF_RETURNONLYFSDIRS), 0x40 (BIF_NEWDIALOGSTYLE) and 0x200
// (BIF_NONEWFOLDERBUTTON), together 0x241. sdNewFolder works the other way round from the rest:
// naming it takes the 0x200 away, which leaves 0x41 in the third case.
TEST(BrowseFlags, EachOptionSetsOrClearsItsFlag) {
  struct Case {
    TSelectDirExtOpts options;
    UINT flags;
  };
  const Case cases[] = {
      {Options({sdNewUI}), 0x241},
      {Options({}), BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON},
      {Options({sdNewFolder, sdNewUI}), BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE},
      {Options({sdShowEdit, sdShowShares, sdShowFiles, sdValidateDir}),
       BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON | BIF_EDITBOX | BIF_SHAREABLE |
           BIF_BROWSEINCLUDEFILES | BIF_VALIDATE},
  };
  for (const Case& c : cases) EXPECT_EQ(BrowseFlagsFor(c.options), c.flags) << c.options;
}

// The process entry's guard, with bodies that let an exception out.
void ThrowException() { throw Exception(L"Form description MAINVELMORA not found"); }
void ThrowSilent() { throw EAbort(); }
void ThrowSomethingElse() { throw 7; }

TEST(EntryGuard, ShowsWhatLeavesTheLoopAndReturnsZero) {
  struct Case {
    void (*body)();
    const wchar_t* text;
  };
  const Case cases[] = {
      {&ThrowException, L"Form description MAINVELMORA not found."},
      {&ThrowSilent, L"Operation aborted."},  // shown, unlike in a handler
      {&ThrowSomethingElse, L""},
  };
  for (const Case& c : cases) {
    std::vector<Box> boxes;
    // A new application for each case, so nothing from one exception reaches the next.
    TApplication application;
    application.MessageBoxHook = [&boxes](const std::wstring& text, const std::wstring& caption) {
      boxes.push_back({text, caption});
    };
    EXPECT_EQ(RunApplicationGuarded(application, c.body), 0);
    // Asserted, not just expected, because the next check reads the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    // The global pointer must be null again, as this round's application is destroyed at the
    // closing brace.
    EXPECT_EQ(Application, nullptr);
  }
}

std::wstring NoLongForm(const std::wstring& path) { return path; }
// Knows one short path only, and only with its backslash at the end. The last case below therefore
// passes only if the rule asks for the long form of the path with that backslash and removes it
// from the answer.
std::wstring UpperLongForm(const std::wstring& path) {
  return path == L"C:\\PROGRA~1\\" ? L"C:\\Program Files\\" : path;
}

TEST(TempFolder, TempOnlyWhenBothVariablesAreSet) {
  struct Case {
    const wchar_t* tmp;
    const wchar_t* temp;
    std::wstring (*long_form)(const std::wstring&);
    const wchar_t* expected;
  };
  // Of the first variable it matters only that it is not empty: "x" is no usable folder, yet the
  // second variable is taken. If either one is empty, the current folder is the answer.
  const Case cases[] = {
      {L"C:\\tmp", L"C:\\temp", &NoLongForm, L"C:\\temp"},
      {L"", L"C:\\temp", &NoLongForm, L"C:\\current"},
      {L"C:\\tmp", L"", &NoLongForm, L"C:\\current"},
      {L"C:\\tmp", L"C:\\temp\\", &NoLongForm, L"C:\\temp"},
      {L"x", L"C:\\PROGRA~1\\", &UpperLongForm, L"C:\\Program Files"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TempFolderRule(c.tmp, c.temp, L"C:\\current", c.long_form), c.expected);
  }
}

TEST_F(WindowTest, FocusOrderAndButtonsThatNeverTakeTheFocus) {
  auto press_tab = [this] {
    // Posted, so the key goes through the message loop; the focus may be read only after
    // ProcessMessages has run.
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    application.ProcessMessages();
    return GetFocus();
  };
  SetFocus(Velmora->ComboBoxDevices->Handle());
  EXPECT_EQ(press_tab(), Velmora->Button1->Handle()) << "the hidden log is skipped";
  // With the memo hidden there are two stops, so the second Tab comes round to the first again.
  EXPECT_EQ(press_tab(), Velmora->ComboBoxDevices->Handle());

  // Once visible, the memo becomes the stop between the device list and the button.
  Velmora->Memo1->SetAlign(alClient);
  Velmora->Memo1->SetVisible(true);
  EXPECT_EQ(press_tab(), Velmora->Memo1->Handle());
  EXPECT_EQ(press_tab(), Velmora->Button1->Handle());

  // A click on a speed button leaves the focus where it was.
  for (TSpeedButton* button : {Velmora->SpeedButton1, Velmora->SpeedButton2}) {
    // Without its handler a click does nothing but show what happens to the focus; the second
    // button would otherwise open the folder chooser.
    button->OnClick = nullptr;
    SendMessageW(button->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(button->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_EQ(GetFocus(), Velmora->Button1->Handle());
  }
}

TEST(WorkerThread, RunsItsHandlerOnceOnANewThreadAndHandsWorkToTheUiInOrder) {
  UiThreadInitialize();
  TIdThreadComponent worker;
  std::vector<int> applied;
  DWORD worker_thread = 0;
  std::wstring read_back;
  worker.OnRun = [&](TObject* sender) {
    worker_thread = GetCurrentThreadId();
    // The number is captured by value because the queued work runs later, when the loop has moved
    // on or ended.
    for (int i = 0; i < 100; ++i) QueueToUiThread([&applied, i] { applied.push_back(i); });
    // An answer from the UI thread, after everything queued before it.
    RunOnUiThread([&] { read_back = std::to_wstring(applied.size()); });
    static_cast<TIdThreadComponent*>(sender)->Terminate();
  };
  worker.Start();
  // The queue has to be run inside this loop: the worker waits for its answer, so merely waiting
  // for it to end would block both threads. The 10 ms limit lets the loop notice the end when no
  // message arrives.
  while (worker.Running()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    UiThreadRunQueued();
  }
  // Takes up work that was queued after the last round of the loop.
  UiThreadRunQueued();
  EXPECT_NE(worker_thread, GetCurrentThreadId());
  EXPECT_TRUE(worker.Terminated());
  ASSERT_EQ(applied.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(applied[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(read_back, L"100");
}

TEST(WorkerThread, AWorkerWaitingForTheUiIsReleasedWhenTheApplicationCloses) {
  UiThreadInitialize();
  TIdThreadComponent worker;
  // Three states: -1 while there is no answer, 0 for refused, 1 for work that was run.
  std::atomic<int> answer{-1};
  worker.OnRun = [&](TObject*) { answer = RunOnUiThread([] {}) ? 1 : 0; };
  worker.Start();
  Sleep(200);  // the worker now waits; the UI thread does not run its work
  UiThreadShutdown();
  // Waits at most 500 times 10 ms, about 5 seconds, so a worker that is never released fails the
  // test at the next check.
  for (int i = 0; i < 500 && worker.Running(); ++i) Sleep(10);
  EXPECT_FALSE(worker.Running());
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(QueueToUiThread([] {})) << "nothing more is taken once closing";
}

TEST(WorkerThread, AWorkerWaitingForTheUiGivesUpWhenItsReasonHoldsAndItsWorkNeverRuns) {
  UiThreadInitialize();
  std::atomic<bool> stop{false};
  bool work_ran = false;
  std::atomic<int> answer{-1};
  TIdThreadComponent worker;
  worker.OnRun = [&](TObject*) {
    // The second function is the reason to give up: once it returns true, the wait ends and the
    // call returns false.
    answer = RunOnUiThread([&work_ran] { work_ran = true; }, [&stop] { return stop.load(); });
  };
  // The test compares with these counts and not with fixed numbers, and takes them before the
  // start so that the worker's request is not missed.
  const UiThreadCallCounts before = UiThreadCalls();
  worker.Start();
  while (UiThreadCalls().asked == before.asked) Sleep(1);  // asked; not answered
  // Set before the wake-up; a worker woken first could still find its reason false and go back to
  // waiting.
  stop = true;
  WakeWaitingWorkers();
  EXPECT_TRUE(worker.WaitFor(60000));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(UiThreadCalls().settled, before.settled + 1) << "given up";
  // Runs the queue after the worker has left, which would carry out the abandoned work if it were
  // still waiting there.
  UiThreadRunQueued();
  EXPECT_FALSE(work_ran) << "run after its worker had given up";
}

// Destroying the main window: every control forgets its window, those of
// the system's classes too, and the hand-over turns workers away at once.
void CollectControls(TControl* control, std::vector<TControl*>* all) {
  all->push_back(control);
  // Only a TWinControl has children to go through, so other controls end the recursion.
  if (auto* container = dynamic_cast<TWinControl*>(control)) {
    for (TControl* child : container->Controls()) CollectControls(child, all);
  }
}

TEST_F(WindowTest, DestroyingTheWindowForgetsEveryHandleAndShutsTheHandOver) {
  std::vector<TControl*> controls;
  CollectControls(Velmora, &controls);
  ASSERT_GT(controls.size(), 20u);
  // Each handle must exist beforehand, or finding null afterwards would prove nothing.
  for (TControl* control : controls) ASSERT_NE(control->Handle(), nullptr) << Narrow(control->Name);

  DestroyWindow(Velmora->Handle());

  for (TControl* control : controls) {
    EXPECT_EQ(control->Handle(), nullptr) << Narrow(control->Name);
  }
  EXPECT_FALSE(QueueToUiThread([] {}));
  // Starts as true, so the false expected below can only come from the call itself.
  bool answered = true;
  std::thread worker([&answered] { answered = RunOnUiThread([] {}); });
  // Nothing runs the UI queue during this join, so a call that waited instead of refusing would
  // hang here.
  worker.join();
  EXPECT_FALSE(answered);
}

// The start with a style the program does not carry: its error box comes
// before the main window, and the window then runs.
struct StartWatch {
  bool box_seen = false;
  // Whether the main window was already visible when the error box was found.
  bool window_before_box = false;
  bool window_after_box = false;
};

// A null class name or caption matches any window; the found window stays null when nothing fits.
struct WindowSearch {
  const wchar_t* class_name;
  const wchar_t* caption;
  HWND found;
};

BOOL CALLBACK MatchTopWindow(HWND window, LPARAM l) {
  auto* search = reinterpret_cast<WindowSearch*>(l);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // Longer texts are cut to 63 characters, so a longer caption or class name could not be matched.
  wchar_t text[64] = L"", kind[64] = L"";
  GetWindowTextW(window, text, 64);
  GetClassNameW(window, kind, 64);
  if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
      (search->class_name == nullptr || wcscmp(kind, search->class_name) == 0) &&
      (search->caption == nullptr || wcscmp(text, search->caption) == 0)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Returns the first visible match in the system's window order, or null.
HWND TopWindowOfThisProcess(const wchar_t* class_name, const wchar_t* caption) {
  WindowSearch search{class_name, caption, nullptr};
  EnumWindows(&MatchTopWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// RunApplicationGuarded takes a plain function without arguments, so the style name is fixed here.
void StartWithoutItsStyle() { StartVelmora(L"No Such Style"); }

TEST(Startup, MissingStyleIsReportedBeforeTheWindowWhichThenRuns) {
  StartWatch watch;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      // The watcher works in two phases: it looks for the error box until it has closed one, and
      // only then for the main window.
      if (!watch.box_seen) {
        if (HWND box = TopWindowOfThisProcess(nullptr, L"Error")) {
          watch.box_seen = true;
          // Looked up while the box is still open; after the click the main window may appear at
          // any moment.
          watch.window_before_box = TopWindowOfThisProcess(L"TVelmora", nullptr) != nullptr;
          const HWND button = FindWindowExW(box, nullptr, L"Button", nullptr);
          SendMessageW(button, BM_CLICK, 0, 0);
        }
      } else if (HWND window = TopWindowOfThisProcess(L"TVelmora", nullptr)) {
        watch.window_after_box = true;
        // Closing the window ends the program's loop, which lets RunApplicationGuarded on the main
        // thread return.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return;
      }
      Sleep(20);
    }
  });
  TApplication application;
  EXPECT_EQ(RunApplicationGuarded(application, &StartWithoutItsStyle), 0);
  // Ends the watcher when the box or the window never appeared. The join must come before the
  // checks, as the fields of watch are plain bools.
  done = true;
  watcher.join();
  EXPECT_TRUE(watch.box_seen);
  EXPECT_FALSE(watch.window_before_box);
  EXPECT_TRUE(watch.window_after_box);
  EXPECT_EQ(TStyleManager::ActivePalette(), nullptr) << "the system look";
}

// The box itself: modal, captioned with the title, the error icon, one OK.
struct ShownBox {
  std::wstring text;
  std::vector<std::wstring> buttons;
  bool error_icon = false;
  // Whether the main window refused input while the box was open, which is what makes the box
  // modal to it.
  bool owner_disabled = false;
};

BOOL CALLBACK ReadBoxChild(HWND control, LPARAM l) {
  auto* box = reinterpret_cast<ShownBox*>(l);
  wchar_t kind[32] = L"", text[256] = L"";
  GetClassNameW(control, kind, 32);
  GetWindowTextW(control, text, 256);
  if (_wcsicmp(kind, L"Button") == 0) {
    box->buttons.push_back(text);
  } else if (_wcsicmp(kind, L"Static") == 0) {
    // A message box keeps its icon in a static control as well; the type bits of the style tell it
    // from the text.
    if ((GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      // LoadIconW gives a shared handle for a system icon, so comparing handles is enough to
      // recognise it.
      box->error_icon = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0)) ==
                        LoadIconW(nullptr, IDI_ERROR);
    } else {
      box->text += text;
    }
  }
  return TRUE;
}

TEST_F(WindowTest, ExceptionBoxIsModalWithTheTitleTheErrorIconAndOneOkButton) {
  application.MessageBoxHook = nullptr;  // the real box
  Velmora->SpeedButton1->OnClick = [](TObject*) { throw Exception(L"Cannot read the drive"); };
  ShownBox shown;
  std::atomic<bool> seen{false};
  std::thread watcher([&] {
    // At most 500 rounds of 20 ms, about 10 seconds, in case the box never comes.
    for (int i = 0; i < 500 && !seen; ++i) {
      if (HWND box = TopWindowOfThisProcess(L"#32770", L"window_tests")) {
        EnumChildWindows(box, &ReadBoxChild, reinterpret_cast<LPARAM>(&shown));
        // Must be read before the click, because the owner is enabled again when the box closes.
        shown.owner_disabled = !IsWindowEnabled(Velmora->Handle());
        seen = true;
        SendMessageW(FindWindowExW(box, nullptr, L"Button", nullptr), BM_CLICK, 0, 0);
      }
      Sleep(20);
    }
  });
  SetActiveWindow(Velmora->Handle());
  SendMessageW(Velmora->SpeedButton1->Handle(), BM_CLICK, 0, 0);  // returns once the box closes
  // Stops the watcher when the click above returned without a box having been seen.
  seen = true;
  watcher.join();
  EXPECT_EQ(shown.text, L"Cannot read the drive.");
  EXPECT_EQ(shown.buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_TRUE(shown.error_icon);
  EXPECT_TRUE(shown.owner_disabled) << "modal to the window";
  EXPECT_TRUE(IsWindowEnabled(Velmora->Handle()));
}
}  // namespace

// The scan's log lines, posted from a worker while the window dispatches
// nothing, reach the memo as one text once it does: the text that applying
// each replace and add in turn would leave.
TEST_F(WindowTest, LogLinesFromAWorkerLeaveTheTextThatEachInTurnWould) {
  struct Step {
    bool replace;
    std::wstring text;
  };
  // The sequences cover an add to existing text, one replace after another, adds before and after
  // a replace, and adds that follow a text without a line break or an empty one.
  const std::vector<std::vector<Step>> sequences = {
      {{false, L"added to the copy's lines"}},
      {{true, L"Restore start: MyRestored_0001.jpg"}, {true, L"Restore start: MyRestored_0002.jpg"}},
      {{false, L"a"}, {true, L"Restore start: MyRestored_0001.jpg"}, {false, L"The end"},
       {false, L"and after"}},
      {{true, L"no line break"}, {false, L"below it"}, {true, L""}, {false, L"first"}},
  };
  TMemo* memo = Velmora->Memo1;
  for (const std::vector<Step>& sequence : sequences) {
    // The first pass applies the steps straight to the memo, so the memo itself supplies the
    // expected text, line breaks included.
    memo->Lines.SetText(L"Create a temporary disk image...\r\n100 MB copied");
    for (const Step& step : sequence) {
      if (step.replace) memo->Lines.SetText(step.text);
      else memo->Lines.Add(step.text);
    }
    const std::wstring in_turn = memo->Lines.Text();

    // Back to the same starting text, so both passes begin alike.
    memo->Lines.SetText(L"Create a temporary disk image...\r\n100 MB copied");
    const std::shared_ptr<LogHandover> log = LogHandover::For(memo);
    std::thread worker([&] {
      for (const Step& step : sequence) {
        if (step.replace) log->Replace(step.text);
        else log->Add(step.text);
      }
    });
    // The window dispatches nothing during this join, so Replace and Add must return without
    // waiting for the UI thread.
    worker.join();
    // Each replace and each add counts as one, even where a later replace makes the text before it
    // pointless: the third sequence gives 4.
    EXPECT_EQ(log->LinesAhead(), static_cast<int>(sequence.size()));
    EXPECT_FALSE(log->Showing()) << "shown only while the window dispatches";
    EXPECT_EQ(memo->Lines.Text(), L"Create a temporary disk image...\r\n100 MB copied")
        << "nothing shown before the window dispatches";
    application.ProcessMessages();
    EXPECT_EQ(memo->Lines.Text(), in_turn);
    EXPECT_EQ(log->LinesAhead(), 0);
    EXPECT_FALSE(log->Showing());
  }
}

// The worker's copy of the destination folder answers a worker at once with
// what the UI thread published, and is refused once the window is going away.
TEST_F(WindowTest, TheDestinationCopyAnswersAWorkerAndIsRefusedOnceClosing) {
  DestinationForScan.Publish(L"C:\\first");
  std::wstring read;
  // The UI thread is held in the join while the worker reads, so the answer has to come from the
  // published copy.
  std::thread([&] { EXPECT_TRUE(DestinationForScan.Read(&read)); }).join();
  EXPECT_EQ(read, L"C:\\first");
  // Stands for the window going away; from here on Read must return false although a folder was
  // published earlier.
  application.DestroyForms();
  std::thread([&] { EXPECT_FALSE(DestinationForScan.Read(&read)); }).join();
}
