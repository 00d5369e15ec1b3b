// The information page in the real window: its built-in text, and the two
// help pages read from the current directory into the rich edit when their
// tool buttons are clicked.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <richedit.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/win32/beside_this_program.h"
#include "tests/win32/main_window_fixture.h"

namespace {

namespace fs = std::filesystem;

// Written as Text() returns it, with one '\r' between paragraphs: the two together make an empty
// second line. Tests compare it whole, so spelling and the trailing blank count.
const std::wstring kBuiltInText =
    L"Recover deleted images from usb pen drive, memory stick, digital camera and from other "
    L"remowable disk!\r\rNow it's more easely with the Velmora software. This software works "
    L"very safety! ";

// The stream is a temporary, so the bytes are flushed and the file closed before the next
// statement can click a button. Binary mode keeps byte order marks and line ends as given.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The system's text for an error as the open error shows it: without the
// line break and full stop it ends with.
std::wstring SystemText(DWORD error) {
  wchar_t text[512] = L"";
  // No arguments are passed for placeholders such as %1 in a system message, so they must be left
  // alone.
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, 512, nullptr);
  std::wstring trimmed = text;
  // "Not found.\r\n" becomes "Not found"; OpenError puts the full stop back. If nothing but
  // trimmed characters is there, npos + 1 wraps to 0 and the whole text is erased.
  trimmed.erase(trimmed.find_last_not_of(L" .\r\n") + 1);
  return trimmed;
}

// A file held open by another process, as long as this object lives.
class HeldByAnotherProcess {
 public:
  // The event must exist before the child starts, since the child only opens it by name. The
  // process id in the name keeps test programs running at once apart.
  HeldByAnotherProcess(const wchar_t* mode, const fs::path& file) {
    const std::wstring ready_name = L"VelmoraHeld" + std::to_wstring(GetCurrentProcessId());
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    std::wstring command = L"\"" + BesideThisProgram(L"hold_file_open.exe") + L"\" " + mode +
                           L" \"" + file.wstring() + L"\" " + ready_name;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process_)) {
      // Waiting on the process too ends the wait early when the child exits without holding the
      // file. Only index 0, the event, counts as held; an exit gives index 1 and a timeout
      // neither.
      const HANDLE either[] = {ready, process_.hProcess};
      held_ = WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    CloseHandle(ready);
  }
  // Ending the process is what releases the file. TerminateProcess returns before the process is
  // gone, so the wait is needed before a test may count on the file being free. A null handle
  // means that no child was started.
  ~HeldByAnotherProcess() {
    if (process_.hProcess == nullptr) return;
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, INFINITE);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  // A copy would end the same process and close the same handles twice.
  HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
  HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;
  bool held() const { return held_; }

 private:
  PROCESS_INFORMATION process_{};
  bool held_ = false;
};

// True when nobody holds the file open: it opens with no sharing at all.
bool NobodyHolds(const fs::path& file) {
  // Share mode 0 makes the open fail while another handle has the file open for reading or
  // writing. A file that is not there also gives false.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

class InformationPageTest : public MainWindowTest {
 protected:
  // Each test starts in a new current directory with no pages in it, so a page is found only if
  // the test writes it there.
  void SetUp() override {
    MainWindowTest::SetUp();
    wchar_t previous[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, previous);
    previous_directory_ = previous;
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    folder_ = fs::path(temp) / (L"velmora-help-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(folder_);
    SetCurrentDirectoryW(folder_.c_str());
    Velmora->PageControl1->SetActivePageIndex(1);  // formatting reads back from a shown control
    application.ProcessMessages();
  }
  // Windows does not remove a directory that is a process's current one, so the old one is
  // restored first. The error code keeps a failed removal from throwing.
  void TearDown() override {
    SetCurrentDirectoryW(previous_directory_.c_str());
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    MainWindowTest::TearDown();
  }

  // A click on a tool button, as the mouse gives it.
  void Click(int button_index) {
    // The index counts from 0. SendMessageW returns after the bar has handled the message, so the
    // tests look at the text and the boxes right after a click, without pumping messages.
    const HWND bar = Velmora->ToolBar1->Handle();
    RECT item;
    ASSERT_TRUE(SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(button_index),
                             reinterpret_cast<LPARAM>(&item)));
    const LPARAM middle = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    SendMessageW(bar, WM_LBUTTONUP, 0, middle);
  }
  void ClickHowToUse() { Click(0); }
  void ClickContact() { Click(1); }

  HWND Edit() const { return Velmora->RichEdit1->Handle(); }

  // The text, one '\r' between paragraphs.
  std::wstring Text() const {
    // Code page 1200 is UTF-16, and GTL_NUMCHARS asks for characters, not bytes.
    GETTEXTLENGTHEX length_query{GTL_NUMCHARS | GTL_PRECISE, 1200};
    const auto length =
        SendMessageW(Edit(), EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length_query), 0);
    // One character more for the terminating null, and cb counts bytes: a text of 5 gives a buffer
    // of 6 characters and cb 12. The final resize drops the null, as EM_GETTEXTEX returns the
    // count without it.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GETTEXTEX query{};
    query.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    query.flags = GT_DEFAULT;
    query.codepage = 1200;
    text.resize(static_cast<std::size_t>(SendMessageW(Edit(), EM_GETTEXTEX,
                                                      reinterpret_cast<WPARAM>(&query),
                                                      reinterpret_cast<LPARAM>(&text[0]))));
    return text;
  }

  // The character format of the first occurrence of `part`.
  CHARFORMAT2W FormatOf(const std::wstring& part) {
    // Offsets in Text() serve as positions in the control because each paragraph break is one
    // character in both. "Bold" in "Plain Bold Red" selects 6 to 10. The selection stays there
    // afterwards; a part not found gives a zeroed format.
    const std::size_t at = Text().find(part);
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    if (at == std::wstring::npos) return format;
    SendMessageW(Edit(), EM_SETSEL, at, at + part.size());
    SendMessageW(Edit(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    return format;
  }

  // The open error as the application shows it.
  std::wstring OpenError(const wchar_t* name, DWORD error) const {
    // The folder is read at the time of the call, so it must be the one that was current at the
    // click. A drive root already ends in a backslash and gets no second one.
    wchar_t current[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring folder = current;
    if (folder.back() != L'\\') folder += L'\\';
    return L"Cannot open file \"" + folder + name + L"\". " + SystemText(error) + L".";
  }

  fs::path folder_;
  std::wstring previous_directory_;
};

TEST_F(InformationPageTest, StartsWithThreeLinesInTheControlsFont) {
  EXPECT_EQ(Text(), kBuiltInText);
  const LONG_PTR style = GetWindowLongPtrW(Edit(), GWL_STYLE);
  EXPECT_EQ(style & (WS_VSCROLL | WS_HSCROLL), 0) << "no scroll bars";
  EXPECT_EQ(style & (ES_READONLY | ES_AUTOHSCROLL), 0) << "editable; lines wrap";
  EXPECT_NE(SendMessageW(Edit(), EM_GETTEXTMODE, 0, 0) & TM_RICHTEXT, 0);
  const CHARFORMAT2W format = FormatOf(kBuiltInText);
  EXPECT_STREQ(format.szFaceName, L"Tahoma");
  EXPECT_EQ(format.bCharSet, EASTEUROPE_CHARSET);
  EXPECT_EQ(format.dwEffects & (CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE), 0u);
}

// A decoy page beside the program would be shown if that folder were searched. It is removed
// before the first assertion, so a failure does not leave it behind.
TEST_F(InformationPageTest, AMissingPageShowsTheOpenErrorWithItsFullPathAndTheTextStays) {
  // Beside the program does not count: only the current directory does.
  const fs::path beside = BesideThisProgram(L"use.rtf");
  WriteFile(beside, "{\\rtf1 beside the program}");
  ClickHowToUse();
  fs::remove(beside);
  ClickContact();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, OpenError(L"use.rtf", ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(boxes[1].text, OpenError(L"contact.rtf", ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(boxes[0].caption, L"information_page_tests");
  EXPECT_EQ(boxes[0].text.find(L".."), std::wstring::npos) << boxes[0].text;
  EXPECT_EQ(Text(), kBuiltInText);
}

TEST_F(InformationPageTest, RichTextShowsWithItsFormatting) {
  WriteFile(folder_ / "use.rtf",
            "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Tahoma;}}"
            "{\\colortbl;\\red255\\green0\\blue0;}"
            "Plain {\\b Bold} {\\cf1 Red} caf\\'e9 \\u8364? end\\par}");
  ClickHowToUse();
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Text().substr(0, 25), L"Plain Bold Red caf\u00e9 \u20ac end");
  EXPECT_NE(FormatOf(L"Bold").dwEffects & CFE_BOLD, 0u);
  EXPECT_EQ(FormatOf(L"Plain").dwEffects & CFE_BOLD, 0u);
  const CHARFORMAT2W red = FormatOf(L"Red");
  // With CFE_AUTOCOLOR set, crTextColor would mean nothing, so the flag is checked first.
  EXPECT_EQ(red.dwEffects & CFE_AUTOCOLOR, 0u);
  EXPECT_EQ(red.crTextColor, RGB(255, 0, 0));
  EXPECT_TRUE(NobodyHolds(folder_ / "use.rtf"));
}

TEST_F(InformationPageTest, TextThatIsNotRichShowsAsPlainTextWithoutItsByteOrderMark) {
  struct Case {
    const char* what;
    std::string bytes;
    std::wstring shown;
  };
  // What byte E9 stands for depends on the system's ANSI code page, so the expected character is
  // converted at run time.
  wchar_t ansi_e_acute[2] = L"";
  MultiByteToWideChar(CP_ACP, 0, "\xE9", 1, ansi_e_acute, 1);
  // The UTF-16 cases hold zero bytes, so their length is given: 2 for the mark, 12 for "plain "
  // and 2 for the euro sign make 16. Without it the little-endian string would end after 3 bytes.
  const Case cases[] = {
      {"ANSI", "plain caf\xE9", std::wstring(L"plain caf") + ansi_e_acute[0]},
      {"UTF-8", "\xEF\xBB\xBFplain caf\xC3\xA9 \xE2\x82\xAC", L"plain caf\u00e9 \u20ac"},
      {"UTF-16 LE", std::string("\xFF\xFEp\0l\0a\0i\0n\0 \0\xAC\x20", 16), L"plain \u20ac"},
      {"UTF-16 BE", std::string("\xFE\xFF\0p\0l\0a\0i\0n\0 \x20\xAC", 16), L"plain \u20ac"},
      {"empty", "", L""},
  };
  // All cases reuse one file and one control. The empty page comes last, so it passes only if the
  // click clears the text before it.
  for (const Case& c : cases) {
    WriteFile(folder_ / "use.rtf", c.bytes);
    ClickHowToUse();
    EXPECT_EQ(Text(), c.shown) << c.what;
    EXPECT_TRUE(NobodyHolds(folder_ / "use.rtf")) << c.what;
  }
  EXPECT_TRUE(boxes.empty());
}

TEST_F(InformationPageTest, EachClickReadsThePageAnewAndReplacesEverything) {
  WriteFile(folder_ / "use.rtf", "{\\rtf1 first version}");
  WriteFile(folder_ / "contact.rtf", "{\\rtf1 {\\b contact} page}");
  ClickHowToUse();
  EXPECT_EQ(Text(), L"first version");
  // An empty selection at the start makes EM_REPLACESEL insert, so the next click has a changed
  // text to replace.
  SendMessageW(Edit(), EM_SETSEL, 0, 0);
  SendMessageW(Edit(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"typed by the user "));
  WriteFile(folder_ / "use.rtf", "{\\rtf1 second version}");
  ClickHowToUse();
  EXPECT_EQ(Text(), L"second version");
  ClickContact();
  EXPECT_EQ(Text(), L"contact page");
  EXPECT_EQ(FormatOf(L"page").dwEffects & CFE_BOLD, 0u) << "no formatting left over";
  EXPECT_TRUE(boxes.empty());
}

// The writer shares both reading and writing, so the refusal comes from the page's own open not
// allowing writers. The reader shares only reading, so that open must not ask for write access.
// Each block ends its holder before the checks.
TEST_F(InformationPageTest, APageHeldOpenForWritingIsNotReadButOneHeldForReadingIs) {
  const fs::path page = folder_ / "use.rtf";
  WriteFile(page, "{\\rtf1 shared page}");
  {
    HeldByAnotherProcess writer(L"write", page);
    ASSERT_TRUE(writer.held());
    ClickHowToUse();
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, OpenError(L"use.rtf", ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Text(), kBuiltInText);
  {
    HeldByAnotherProcess reader(L"read", page);
    ASSERT_TRUE(reader.held());
    ClickHowToUse();
  }
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Text(), L"shared page");
}

// Opening a directory as an ordinary file fails with access denied, not with file not found.
TEST_F(InformationPageTest, AFolderInThePlaceOfAPageGivesTheOpenError) {
  fs::create_directory(folder_ / "use.rtf");
  ClickHowToUse();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, OpenError(L"use.rtf", ERROR_ACCESS_DENIED));
  EXPECT_EQ(Text(), kBuiltInText);
}

TEST_F(InformationPageTest, TheShippedHelpPagesAreRichText) {
  fs::copy_file(fs::path(VELMORA_HELP_DIR) / "use.rtf", folder_ / "use.rtf");
  fs::copy_file(fs::path(VELMORA_HELP_DIR) / "contact.rtf", folder_ / "contact.rtf");
  ClickHowToUse();
  // Kept to show that the second click changed the text. A page shown as plain text would begin
  // with its RTF markup, so finding the title at position 0 rules that out.
  const std::wstring use = Text();
  EXPECT_EQ(use.find(L"How to use Velmora"), 0u) << "not shown as plain text";
  EXPECT_NE(FormatOf(L"How to use Velmora").dwEffects & CFE_BOLD, 0u);
  ClickContact();
  EXPECT_EQ(Text().find(L"Contact"), 0u);
  EXPECT_NE(Text(), use);
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
