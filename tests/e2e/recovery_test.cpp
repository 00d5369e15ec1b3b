// Whole recoveries in the real window, in this process: the drive list finds
// the card as removable drive E:, dd.exe (beside this program, as beside
// Velmora.exe) copies it into the temporary image, and the scan brings the
// deleted photos back. Clicks arrive as messages, the way a user's would;
// stops are clicked from timers that fire inside the copy's message loop or
// while the scan runs.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/MainVelmora.h"
#include "imaging/recovery_state.h"
#include "tests/e2e/window_driver.h"
#include "tests/support/faulty_drive.h"
#include "vcl/dialogs.h"
#include "vcl/ui_thread.h"

namespace fs = std::filesystem;

namespace {

const wchar_t kFinishedLine[] =
    L"Deleting temporary disk image file finished. The recovery was succsessful. ";

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A Unix path (the host's $HOME, say) as this process sees it: Wine maps Z:
// to the host's root.
fs::path SeenFromWine(const std::wstring& unix_path) {
  return fs::path(L"Z:" + unix_path).make_preferred();
}

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = L"";
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length > 0 && length < MAX_PATH ? value : L"";
}

// Every file named MyRestored_* where a picture written outside its folder
// lands: the root of every drive (Z: is the host's root), the current folder
// (a relative path), the user's profile and the host's home folder.
std::set<fs::path> PicturesAroundTheFolders() {
  std::vector<fs::path> places;
  const DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if ((drives & (1u << letter)) == 0) continue;
    places.push_back(fs::path(std::wstring{static_cast<wchar_t>(L'A' + letter), L':', L'\\'}));
  }
  places.push_back(fs::current_path());
  if (!Environment(L"USERPROFILE").empty()) places.push_back(Environment(L"USERPROFILE"));
  if (!Environment(L"HOME").empty()) places.push_back(SeenFromWine(Environment(L"HOME")));
  std::set<fs::path> found;
  for (const fs::path& place : places) {
    std::error_code error;
    for (fs::directory_iterator entry(place, error), end; !error && entry != end;
         entry.increment(error)) {
      if (entry->path().filename().wstring().rfind(L"MyRestored_", 0) == 0) {
        found.insert(entry->path());
      }
    }
  }
  return found;
}

// Runs `action` once, from a timer that fires in whatever message loop runs,
// as soon as `ready` holds.
std::function<bool()> trigger_ready;
std::function<void()> trigger_action;
void CALLBACK TriggerTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  if (!trigger_action || !trigger_ready()) return;
  KillTimer(nullptr, timer);
  auto action = std::move(trigger_action);
  trigger_action = nullptr;
  action();
}
void WhenReady(std::function<bool()> ready, std::function<void()> action) {
  trigger_ready = std::move(ready);
  trigger_action = std::move(action);
  SetTimer(nullptr, 0, 1, &TriggerTimer);
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::path(VELMORA_TEST_SCRATCH).make_preferred() /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(scratch_);
    fs::create_directories(temp_folder());
    fs::create_directories(destination());
    // The temporary image goes under this test's own folder.
    SetEnvironmentVariableW(L"TMP", temp_folder().c_str());
    SetEnvironmentVariableW(L"TEMP", temp_folder().c_str());
    AbortRequested = 0;
    pictures_around_before_ = PicturesAroundTheFolders();

    Application = &application_;
    application_.MessageBoxHook = [this](const std::wstring& text, const std::wstring&) {
      messages_.push_back(text);
    };
    application_.Initialize();
    application_.CreateForm(Velmora);
    Velmora->Show();
    application_.ProcessMessages();
    BrowseForFolder = &window_driver::ChooseFolder;
  }

  void TearDown() override {
    BrowseForFolder = &SHBrowseForFolderW;
    trigger_action = nullptr;
    application_.DestroyForms();  // joins a worker that is still running
    MSG left;
    while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
    Application = nullptr;
    Velmora = nullptr;
    // No test writes a picture anywhere but into the folder it chose.
    std::vector<fs::path> strays;
    for (const fs::path& found : PicturesAroundTheFolders()) {
      if (pictures_around_before_.count(found) == 0) strays.push_back(found);
    }
    EXPECT_TRUE(strays.empty()) << "a picture outside the destination folder: " << strays[0];
  }

  fs::path temp_folder() const { return scratch_ / "temp"; }
  fs::path destination() const { return scratch_ / "pictures"; }
  fs::path work_folder() const { return temp_folder() / "RodAdozeRido"; }
  fs::path image() const { return work_folder() / "Fennick.img"; }

  static void Click(TControl* control) { window_driver::Click(control); }

  // "reload", then the card's entry picked as a user picks it.
  void ChooseCard(const std::wstring& drive = L"E:") {
    ASSERT_TRUE(window_driver::PickDrive(drive))
        << "the card is not listed as removable drive " << std::string(drive.begin(), drive.end());
  }

  void ChooseDestination(const fs::path& folder) {
    window_driver::ChooseDestination(folder);
    ASSERT_EQ(Velmora->LabelDestDir->Caption(), folder.wstring());
  }

  // The click returns once the copy has ended and the pause is over.
  void StartRecovery() { window_driver::StartRecovery(); }

  // Clicks "Abort Process" from a timer inside the copy's message loop once
  // the copy tool runs and `ready` holds, and checks what the stop has left
  // when the start returns: the tool ended, the log's text, the image deleted.
  void AbortDuringTheCopy(const std::function<bool()>& ready) {
    HANDLE tool = nullptr;
    std::wstring log_after_abort;
    WhenReady([&] { return CopyToolRuns() && ready(); },
              [&] {
                DuplicateHandle(GetCurrentProcess(), ChildProcess.hProcess, GetCurrentProcess(),
                                &tool, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0);
                Click(Velmora->Button1);
                log_after_abort = Log();
              });
    StartRecovery();
    ASSERT_NE(tool, nullptr) << "the copy ended before the stop could be clicked";
    EXPECT_EQ(WaitForSingleObject(tool, 0), WAIT_OBJECT_0) << "the copy tool still runs";
    CloseHandle(tool);
    EXPECT_EQ(log_after_abort, L"Process stopped");
    EXPECT_FALSE(CopyToolRuns());
    EXPECT_EQ(ChildProcess.hThread, nullptr);
    EXPECT_EQ(ChildProcess.dwProcessId, 0u);
    EXPECT_FALSE(fs::exists(image())) << "deleted after the wait";
  }

  // Keeps the window alive until the worker has ended and its last log lines
  // are shown. `meanwhile` runs on every pass, as a user's action would,
  // before the waiting messages: the worker asks the window for the
  // destination folder before each picture, so an action taken once a
  // picture exists lands before the worker can pass the next one.
  void WaitForScan(const std::function<void()>& meanwhile = nullptr) {
    ASSERT_TRUE(window_driver::WaitForScan(application_, std::chrono::minutes(3), meanwhile))
        << "the scan never ended";
  }

  // Waits, without dispatching the window's messages, until the worker asks
  // the window for the destination folder of its next picture. The question
  // stays unanswered until messages are dispatched again, so a stop clicked
  // now lands while the worker waits for the folder.
  static bool TheWorkerAsks() {
    const UiThreadCallCounts calls = UiThreadCalls();
    return calls.asked > calls.settled;
  }
  void WaitUntilTheWorkerAsksForTheFolder() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!TheWorkerAsks()) {
      ASSERT_TRUE(Velmora->IdThreadComponent1->Running()) << "the scan ended without asking";
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the worker never asked";
      Sleep(1);
    }
  }

  // Dispatches the window's messages one at a time until the worker's
  // question has been taken up. The hand-over runs only the work queued
  // before its message, so the worker's next question stays unanswered.
  static void AnswerTheWorker() {
    const int settled = UiThreadCalls().settled;
    MSG message;
    while (UiThreadCalls().settled == settled) {
      if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      } else {
        Sleep(1);
      }
    }
  }

  // The recovery started, the first picture written, and the worker waiting
  // for the folder of the second.
  void StartAndStopBeforeTheNextPicture() {
    ChooseCard();
    ChooseDestination(destination());
    StartRecovery();
    WaitUntilTheWorkerAsksForTheFolder();  // the first picture's
    AnswerTheWorker();
    WaitUntilTheWorkerAsksForTheFolder();  // the second picture's
    ASSERT_EQ(FileNames(destination()), std::vector<std::string>{"MyRestored_0001.jpg"});
  }

  std::wstring Log() const { return Velmora->Memo1->Lines.Text(); }

  void ExpectPicturesAsOnTheCard(const fs::path& folder, int first, int count) {
    for (int n = first; n < first + count; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "MyRestored_%04d.jpg", n);
      char expected_name[32];
      std::snprintf(expected_name, sizeof expected_name, "MyRestored_%04d.jpg", n - first + 1);
      EXPECT_EQ(ReadAll(folder / name),
                ReadAll(fs::path(VELMORA_RECOVERY_CARD_EXPECTED) / expected_name))
          << name;
    }
  }

  static int CardStreams() {
    return static_cast<int>(FileNames(VELMORA_RECOVERY_CARD_EXPECTED).size());
  }

  TApplication application_;
  std::vector<std::wstring> messages_;
  fs::path scratch_;
  std::set<fs::path> pictures_around_before_;
};

TEST_F(RecoveryTest, BringsBackEveryAcceptedStreamByteForByte) {
  ChooseCard();
  ChooseDestination(destination());
  StartRecovery();
  EXPECT_TRUE(IsWindowVisible(Velmora->Memo1->Handle()));
  EXPECT_FALSE(IsWindowVisible(Velmora->Image1->Handle()));
  WaitForScan();

  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(FileNames(destination()), FileNames(VELMORA_RECOVERY_CARD_EXPECTED))
      << "baseline, progressive, restart markers, the Exif photo and its thumbnail, the late "
         "photo; not the arithmetic-coded one";
  ExpectPicturesAsOnTheCard(destination(), 1, CardStreams());
  EXPECT_EQ(Lines(Log()), (std::vector<std::wstring>{L"Restore start: MyRestored_0006.jpg",
                                                      L"The recovery was successful",
                                                      L"Deleting temporary disk image",
                                                      kFinishedLine}))
      << "a healthy card: the closing lines and nothing more";
  EXPECT_FALSE(fs::exists(image()));
  EXPECT_TRUE(fs::is_directory(work_folder()));
  EXPECT_FALSE(CopyToolRuns());
}

TEST_F(RecoveryTest, MissingChoicesAreToldAndNothingStarts) {
  struct Case {
    bool drive, folder;
    const wchar_t* message;
  };
  const Case cases[] = {
      {false, false, L"Please select the disk from where you want to get back the lost images"},
      {false, true, L"Please select the disk from where you want to get back the lost images"},
      {true, false, L"Add the directory into which you want to copy the found images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "drive " << c.drive << ", folder " << c.folder);
    Click(Velmora->SpeedButton1);  // a reload: no entry picked
    if (c.drive) ChooseCard();
    Velmora->LabelDestDir->SetCaption(c.folder ? destination().wstring() : L"");
    messages_.clear();
    StartRecovery();
    EXPECT_EQ(messages_, std::vector<std::wstring>{c.message});
    EXPECT_FALSE(fs::exists(work_folder()));
    EXPECT_FALSE(Velmora->IdThreadComponent1->Running());
    EXPECT_EQ(Log(), L"");
  }
}

// The card's own space holds the deleted pictures: neither the pictures nor
// the disk image may be written there, however the folder is reached, and
// the refusal comes before anything is created or started.
TEST_F(RecoveryTest, AFolderOnTheCardBeingRecoveredIsRefusedAndNothingStarts) {
  const fs::path card_folder = L"E:\\found";
  fs::create_directories(card_folder);
  const std::wstring elsewhere = destination().wstring();
  const std::wstring temp = temp_folder().wstring();
  auto on_the_card = [](const std::wstring& folder) {
    return L"The destination folder " + folder +
           L" lies on the drive being recovered, E:: the pictures would be written over the "
           L"deleted ones, so choose a folder on another drive";
  };
  auto temp_on_the_card = [](const std::wstring& folder) {
    return L"The temporary folder " + folder +
           L", where the disk image is written, lies on the drive being recovered, E:: choose a "
           L"folder on another drive for TEMP and TMP";
  };
  struct Case {
    const wchar_t* what;
    std::wstring destination;
    std::wstring tmp, temp;  // "" leaves the variable unset
    std::wstring current_folder;
    std::wstring message;
  };
  const Case cases[] = {
      {L"a folder on the card", L"E:\\found", temp, temp, L"", on_the_card(L"E:\\found")},
      {L"the card's root", L"E:\\", temp, temp, L"", on_the_card(L"E:\\")},
      {L"another spelling", L"\\\\?\\e:\\found", temp, temp, L"", on_the_card(L"\\\\?\\e:\\found")},
      {L"a path that only passes elsewhere", L"e:\\found\\..\\found", temp, temp, L"",
       on_the_card(L"e:\\found\\..\\found")},
      {L"TEMP at the card's root", elsewhere, L"E:\\", L"E:\\", L"", temp_on_the_card(L"E:")},
      {L"TEMP inside the card", elsewhere, L"E:\\found", L"e:\\found", L"",
       temp_on_the_card(L"e:\\found")},
      {L"no TMP: the current folder, on the card", elsewhere, L"", temp, L"E:\\found",
       temp_on_the_card(L"E:\\found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)));
    SetEnvironmentVariableW(L"TMP", c.tmp.empty() ? nullptr : c.tmp.c_str());
    SetEnvironmentVariableW(L"TEMP", c.temp.empty() ? nullptr : c.temp.c_str());
    const std::wstring current_before = fs::current_path().wstring();
    if (!c.current_folder.empty()) SetCurrentDirectoryW(c.current_folder.c_str());
    ChooseCard();
    if (c.destination == card_folder.wstring()) {
      ChooseDestination(card_folder);  // as a user picks it
    } else {
      Velmora->LabelDestDir->SetCaption(c.destination);
    }
    messages_.clear();
    StartRecovery();
    SetCurrentDirectoryW(current_before.c_str());
    EXPECT_EQ(messages_, std::vector<std::wstring>{c.message});
    EXPECT_FALSE(fs::exists(L"E:\\RodAdozeRido"));
    EXPECT_FALSE(fs::exists(L"E:\\found\\RodAdozeRido"));
    EXPECT_FALSE(fs::exists(work_folder()));
    EXPECT_FALSE(CopyToolRuns());
    EXPECT_FALSE(Velmora->IdThreadComponent1->Running());
    EXPECT_FALSE(IsWindowVisible(Velmora->Memo1->Handle()));
    EXPECT_EQ(Log(), L"");
  }
  EXPECT_TRUE(fs::is_empty(card_folder)) << "something was written onto the card";
  fs::remove(card_folder);

  // Another removable drive is no reason to refuse: G: is recovered with both
  // folders on E:.
  fs::create_directories(card_folder);
  SetEnvironmentVariableW(L"TMP", L"E:\\found");
  SetEnvironmentVariableW(L"TEMP", L"E:\\found");
  ChooseCard(L"G:");
  Velmora->LabelDestDir->SetCaption(L"E:\\found");
  messages_.clear();
  StartRecovery();
  WaitForScan();
  EXPECT_EQ(messages_, std::vector<std::wstring>{});
  EXPECT_NE(Log().find(kFinishedLine), std::wstring::npos) << std::string(Log().begin(), Log().end());
  fs::remove_all(card_folder);
}

TEST_F(RecoveryTest, AbortDuringTheCopyEndsTheToolAndWritesNoPicture) {
  ChooseCard();
  ChooseDestination(destination());
  ASSERT_NO_FATAL_FAILURE(AbortDuringTheCopy(
      [&] { return fs::exists(image()) && fs::file_size(image()) > 0; }));

  WaitForScan();  // started after the pause; ends at once
  EXPECT_TRUE(FileNames(destination()).empty());
  EXPECT_EQ(Log().find(L"Restore start"), std::wstring::npos);
  EXPECT_EQ(Log().find(L"successful"), std::wstring::npos);

  // The next recovery runs normally: its start clears the stop request.
  StartRecovery();
  WaitForScan();
  EXPECT_EQ(FileNames(destination()), FileNames(VELMORA_RECOVERY_CARD_EXPECTED));
  EXPECT_NE(Log().find(kFinishedLine), std::wstring::npos);
}

TEST_F(RecoveryTest, AbortDuringTheScanWritesNoFurtherPicture) {
  ASSERT_NO_FATAL_FAILURE(StartAndStopBeforeTheNextPicture());
  const std::vector<std::string> written = FileNames(destination());
  Click(Velmora->Button1);
  EXPECT_FALSE(fs::exists(image())) << "gone when the stop has returned";
  WaitForScan();
  EXPECT_EQ(FileNames(destination()), written) << "no picture after the stop";
  EXPECT_LT(written.size(), static_cast<std::size_t>(CardStreams()));
  ExpectPicturesAsOnTheCard(destination(), 1, static_cast<int>(written.size()));
  EXPECT_EQ(Log().find(L"successful"), std::wstring::npos);
  EXPECT_EQ(Log().find(L"Deleting"), std::wstring::npos);
  EXPECT_FALSE(fs::exists(image()));
}

TEST_F(RecoveryTest, AbortWithNothingRunningTwiceOnlyReports) {
  for (int press = 0; press < 2; ++press) {
    Click(Velmora->Button1);
    EXPECT_EQ(Log(), L"Process stopped");
  }
  EXPECT_FALSE(fs::exists(work_folder()));
  EXPECT_TRUE(messages_.empty());
}

TEST_F(RecoveryTest, ASecondRecoveryIntoTheSameFolderOverwritesNothing) {
  ChooseCard();
  ChooseDestination(destination());
  StartRecovery();
  WaitForScan();
  StartRecovery();
  WaitForScan();
  const int streams = CardStreams();
  EXPECT_EQ(FileNames(destination()).size(), static_cast<std::size_t>(2 * streams));
  ExpectPicturesAsOnTheCard(destination(), 1, streams);
  ExpectPicturesAsOnTheCard(destination(), streams + 1, streams);
  EXPECT_NE(Log().find(L"Restore start: MyRestored_0012.jpg"), std::wstring::npos)
      << "the log names the files written";
}

TEST_F(RecoveryTest, AStartWhileARecoveryRunsIsRefused) {
  ChooseCard();
  ChooseDestination(destination());
  WhenReady([] { return CopyToolRuns(); }, [] { Click(Velmora->SpeedButtonDataBack); });
  StartRecovery();
  ASSERT_EQ(messages_.size(), 1u) << "refused during the copy";
  EXPECT_NE(messages_[0].find(L"A recovery is in progress"), std::wstring::npos);
  bool clicked_during_scan = false;
  WaitForScan([&] {
    if (!clicked_during_scan) {
      clicked_during_scan = true;
      StartRecovery();
    }
  });
  EXPECT_EQ(messages_.size(), 2u) << "refused during the scan";
  EXPECT_EQ(FileNames(destination()), FileNames(VELMORA_RECOVERY_CARD_EXPECTED))
      << "one recovery, undisturbed";
}

// Exit and close end the message loop; the program then ends, with the
// worker joined. A stuck loop shows as this watchdog's failure.
class LoopWatchdog {
 public:
  LoopWatchdog() {
    thread_ = std::thread([this] {
      if (WaitForSingleObject(done_, 3 * 60 * 1000) == WAIT_TIMEOUT) {
        std::fputs("the program did not end\n", stderr);
        ExitProcess(3);
      }
    });
  }
  ~LoopWatchdog() {
    SetEvent(done_);
    thread_.join();
    CloseHandle(done_);
  }

 private:
  HANDLE done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread thread_;
};

TEST_F(RecoveryTest, ExitDuringTheCopyEndsTheProgramAndDeletesTheImage) {
  ChooseCard();
  ChooseDestination(destination());
  WhenReady([&] { return CopyToolRuns() && fs::exists(image()); }, [] { Velmora->exit1->Click(); });
  PostMessageW(Velmora->SpeedButtonDataBack->Handle(), BM_CLICK, 0, 0);
  {
    const LoopWatchdog watchdog;
    application_.Run();  // returns once the forms are destroyed
  }
  EXPECT_TRUE(application_.Terminated());
  EXPECT_FALSE(CopyToolRuns());
  EXPECT_FALSE(fs::exists(image()));
  EXPECT_TRUE(FileNames(destination()).empty());
}

// Exit and closing the window while the worker waits for the folder of its
// next picture: the program ends, with no picture written after the stop and
// the image gone (once Exit has returned; for a close, once the program has
// ended).
TEST_F(RecoveryTest, ExitDuringTheScanEndsTheProgramAndWritesNoFurtherPicture) {
  ASSERT_NO_FATAL_FAILURE(StartAndStopBeforeTheNextPicture());
  const std::vector<std::string> written = FileNames(destination());
  Velmora->exit1->Click();
  EXPECT_FALSE(fs::exists(image())) << "gone when the stop has returned";
  {
    const LoopWatchdog watchdog;
    application_.Run();  // returns once the forms are destroyed, the worker joined
  }
  EXPECT_TRUE(application_.Terminated());
  EXPECT_EQ(FileNames(destination()), written) << "no picture after the stop";
  ExpectPicturesAsOnTheCard(destination(), 1, static_cast<int>(written.size()));
  EXPECT_FALSE(fs::exists(image()));
}

TEST_F(RecoveryTest, ClosingTheWindowDuringTheScanEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartAndStopBeforeTheNextPicture());
  const std::vector<std::string> written = FileNames(destination());
  SendMessageW(Velmora->Handle(), WM_CLOSE, 0, 0);  // the close box
  {
    const LoopWatchdog watchdog;
    application_.Run();  // returns once the forms are destroyed, the worker joined
  }
  EXPECT_EQ(FileNames(destination()), written) << "no picture after the stop";
  EXPECT_LT(written.size(), static_cast<std::size_t>(CardStreams()));
  ExpectPicturesAsOnTheCard(destination(), 1, static_cast<int>(written.size()));
  EXPECT_FALSE(fs::exists(image())) << "the program ended and left its image";
}

// The recovery tests' card on the faulty drive F:, with faults: what the
// user is told, and that every picture the faults do not touch comes back.
class DamagedCardTest : public RecoveryTest {
 protected:
  void SetUp() override {
    const std::string why = FaultyDriveUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    RecoveryTest::SetUp();
  }

  // The card as F: reads it from its next open on, with `faults`.
  static void UseCardWithFaults(const std::string& faults) {
    const fs::path control = fs::path(VELMORA_FAULTY_CONTROL).make_preferred();
    fs::remove(control / "card.img");  // MinGW's copy_file cannot overwrite
    fs::copy_file(VELMORA_RECOVERY_CARD, control / "card.img");
    std::ofstream(control / "faults", std::ios::binary | std::ios::trunc) << faults;
    std::ofstream(control / "reads.log", std::ios::binary | std::ios::trunc);
  }

  // A card of `size` bytes, zeros but for the recovery card's small photos
  // placed at `offsets` in turn, as F: reads it with `faults`; returns the
  // photos in the order they lie.
  static std::vector<std::string> UseBuiltCard(std::uint64_t size,
                                               const std::vector<std::uint64_t>& offsets,
                                               const std::string& faults) {
    std::vector<std::string> photos;
    for (const char* name : {"MyRestored_0001.jpg", "MyRestored_0002.jpg", "MyRestored_0003.jpg",
                             "MyRestored_0006.jpg"}) {
      photos.push_back(ReadAll(fs::path(VELMORA_RECOVERY_CARD_EXPECTED) / name));
    }
    const fs::path control = fs::path(VELMORA_FAULTY_CONTROL).make_preferred();
    fs::remove(control / "card.img");
    std::vector<std::string> placed;
    {
      std::ofstream card(control / "card.img", std::ios::binary | std::ios::trunc);
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        placed.push_back(photos[i % photos.size()]);
        card.seekp(static_cast<std::streamoff>(offsets[i]));
        card.write(placed.back().data(), static_cast<std::streamsize>(placed.back().size()));
      }
    }
    fs::resize_file(control / "card.img", size);  // the rest sparse, zeros
    std::ofstream(control / "faults", std::ios::binary | std::ios::trunc) << faults;
    std::ofstream(control / "reads.log", std::ios::binary | std::ios::trunc);
    return placed;
  }

  void ExpectPictures(const std::vector<std::string>& photos) {
    ASSERT_EQ(FileNames(destination()).size(), photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
      EXPECT_EQ(ReadAll(destination() / PictureName(static_cast<int>(i) + 1)), photos[i])
          << "picture " << i + 1;
    }
  }

  static std::string PictureName(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "MyRestored_%04d.jpg", n);
    return name;
  }

  // The log's last line tells what could not be read: sectors that failed,
  // from `first` to `last`, and apart what was never tried; together `bad`.
  void ExpectUnreadableTold(std::uint64_t first, std::uint64_t last, std::uint64_t bad) {
    const std::vector<std::wstring> lines = Lines(Log());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], kFinishedLine);
    const std::string told(lines.back().begin(), lines.back().end());
    const std::string where = first == last ? ", at byte " + std::to_string(first)
                                            : ", the first at byte " + std::to_string(first) +
                                                  ", the last at byte " + std::to_string(last);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        told, match,
        std::regex("^([0-9]+) sectors? of the drive could not be read and (was|were) written "
                   "into the disk image as zeros" + where + ", and ([0-9]+) bytes \\([0-9.]+ "
                   "MiB\\) beside them were never tried within the limit of failed reads and "
                   "were written as zeros too; pictures that cross them may be damaged\\.$")))
        << told;
    EXPECT_EQ(std::stoull(match[1]) * 512 + std::stoull(match[3]), bad);
  }

  static std::uint64_t FailedDriveReads() {
    std::uint64_t failed = 0;
    for (const DriveRead& read : FaultyDriveReads()) failed += read.ok ? 0 : 1;
    return failed;
  }

  void ExpectAPulledCardRecovery();

  void Recover() {
    ChooseCard(L"F:");
    ChooseDestination(destination());
    const auto start = std::chrono::steady_clock::now();
    StartRecovery();
    WaitForScan();
    std::printf("the recovery took %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (const std::wstring& line : Lines(Log())) {
      std::printf("log: %s\n", std::string(line.begin(), line.end()).c_str());
    }
  }

  // The scan's closing lines of a whole copy, then the copy's note on the
  // 4 KiB it could not read from byte `first` on.
  void ExpectTheClosingLinesAndEightUnreadableSectorsFrom(std::uint64_t first) {
    EXPECT_EQ(Lines(Log()),
              (std::vector<std::wstring>{
                  L"Restore start: MyRestored_0006.jpg", L"The recovery was successful",
                  L"Deleting temporary disk image", kFinishedLine,
                  L"8 sectors of the drive could not be read and were written into the disk "
                  L"image as zeros, the first at byte " +
                      std::to_wstring(first) + L", the last at byte " +
                      std::to_wstring(first + 7 * 512) +
                      L"; pictures that cross them may be damaged."}));
  }
};

// 128 MiB lies between the early photos and the late one at 224 MiB.
TEST_F(DamagedCardTest, AnUnreadableRegionBetweenPicturesLosesNoneAndIsTold) {
  UseCardWithFaults("bad 134217728 4096\n");
  Recover();
  EXPECT_EQ(FileNames(destination()), FileNames(VELMORA_RECOVERY_CARD_EXPECTED));
  ExpectPicturesAsOnTheCard(destination(), 1, CardStreams());
  ExpectTheClosingLinesAndEightUnreadableSectorsFrom(134217728);
  EXPECT_FALSE(fs::exists(image()));
}

// The region inside the late photo at 224 MiB, in its coded data: the early
// photos come back byte for byte and under their names, the late one with
// zeros exactly where the card could not be read.
TEST_F(DamagedCardTest, AnUnreadableRegionInsideAPictureDamagesOnlyThatPicture) {
  constexpr std::uint64_t kLatePhoto = 224ull << 20;
  constexpr std::size_t kIntoThePhoto = 16384, kBadLength = 4096;
  UseCardWithFaults("bad " + std::to_string(kLatePhoto + kIntoThePhoto) + " " +
                    std::to_string(kBadLength) + "\n");
  Recover();
  ASSERT_EQ(FileNames(destination()), FileNames(VELMORA_RECOVERY_CARD_EXPECTED));
  const int early = CardStreams() - 1;
  ExpectPicturesAsOnTheCard(destination(), 1, early);
  char late[32];
  std::snprintf(late, sizeof late, "MyRestored_%04d.jpg", CardStreams());
  std::string expected = ReadAll(fs::path(VELMORA_RECOVERY_CARD_EXPECTED) / late);
  ASSERT_GT(expected.size(), kIntoThePhoto + kBadLength) << "the region lies inside the photo";
  expected.replace(kIntoThePhoto, kBadLength, kBadLength, '\0');
  EXPECT_EQ(ReadAll(destination() / late), expected) << "zeros exactly in the unreadable bytes";
  ExpectTheClosingLinesAndEightUnreadableSectorsFrom(234897408);
  EXPECT_FALSE(fs::exists(image()));
}

// A worn card: from 64 MiB to 136 MiB, 1 MiB that cannot be read, then
// 512 KiB that can, 48 times, a photo inside each readable gap and 16 more
// before them. The copy skips over the worn stretch at first and comes back
// for every gap; a data-rescue tool that reads each bad sector spends some
// 99,000 failed reads here, the copy at most 2 % of that.
TEST_F(DamagedCardTest, AWornCardGivesBackEveryPictureOfItsReadableGaps) {
  constexpr std::uint64_t kMiB = 1 << 20, kWornFrom = 64 * kMiB;
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t i = 0; i < 16; ++i) offsets.push_back((2 + 3 * i) * kMiB);
  for (std::uint64_t gap = 0; gap < 48; ++gap) {
    offsets.push_back(kWornFrom + gap * (kMiB + kMiB / 2) + kMiB + 4096);
  }
  const std::vector<std::string> photos = UseBuiltCard(
      144 * kMiB, offsets, "worn 67108864 75497472 1048576 524288\n");
  Recover();
  ExpectPictures(photos);
  EXPECT_LE(FailedDriveReads(), 99072u / 50);
  ExpectUnreadableTold(kWornFrom, kWornFrom + 47 * (kMiB + kMiB / 2) + kMiB - 512, 48 * kMiB);
  EXPECT_FALSE(fs::exists(image()));
}

// A card whose second GiB cannot be read at all, though the card still
// answers: every photo of the first GiB comes back, and the dead GiB costs
// at most 600 failed reads, ten minutes on a card that takes a second for
// each.
TEST_F(DamagedCardTest, ADeadGibibyteCostsAtMostSixHundredFailedReads) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  const std::vector<std::string> photos = UseBuiltCard(
      2 * kGiB, {1 << 20, 300u << 20, kGiB - (1 << 20)}, "bad 1073741824 1073741824\n");
  Recover();
  ExpectPictures(photos);
  EXPECT_LE(FailedDriveReads(), 600u);
  const std::vector<std::wstring> lines = Lines(Log());
  ASSERT_FALSE(lines.empty());
  const std::string told(lines.back().begin(), lines.back().end());
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      told, match, std::regex("^([0-9]+) sectors? of the drive could not be read .* and ([0-9]+) "
                              "bytes \\([0-9.]+ MiB\\) beside them were never tried")))
      << told;
  EXPECT_EQ(std::stoull(match[1]) * 512 + std::stoull(match[2]), kGiB);
  EXPECT_NE(Log().find(L"The recovery was successful"), std::wstring::npos)
      << "the copy reached the drive's end";
}

// A failing card answers each failed read only after a long retry of its
// own: the stop lands while dd.exe works through a dead stretch, and ends it
// there as it would a healthy copy.
TEST_F(DamagedCardTest, AbortWhileTheCopyIsInAnUnreadableStretchEndsIt) {
  UseCardWithFaults("bad 67108864 67108864\nslow-errors 200\n");
  ChooseCard(L"F:");
  ChooseDestination(destination());
  auto in_the_stretch = [] {
    for (const DriveRead& read : FaultyDriveReads()) {
      if (!read.ok) return true;
    }
    return false;
  };
  ASSERT_NO_FATAL_FAILURE(AbortDuringTheCopy(in_the_stretch));
  // The tool has ended as Windows sees it, but a read it asked for before
  // may still be answered, and logged, after that: its threads end only once
  // it is. So the check is on the threads that read the drive: all of them
  // end, and once they have, the drive is read no more.
  std::set<long> readers;
  for (const DriveRead& read : FaultyDriveReads()) readers.insert(read.reader);
  const std::vector<long> own_threads = DriveReadersOfThisProgram();
  ASSERT_FALSE(own_threads.empty());
  ASSERT_FALSE(DriveReaderEnded(own_threads.front())) << "a running thread must show as running";
  for (const long own : own_threads) readers.erase(own);
  ASSERT_FALSE(readers.empty()) << "the copy tool read the drive";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (const long reader : readers) {
    while (!DriveReaderEnded(reader)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "thread " << reader << " still runs";
      Sleep(10);
    }
  }
  const std::vector<DriveRead> reads_after_the_stop = FaultyDriveReads();
  Sleep(1000);  // five failed reads' time, for anything else that would read it
  EXPECT_EQ(FaultyDriveReads(), reads_after_the_stop) << "the drive is still being read";

  WaitForScan();
  EXPECT_TRUE(FileNames(destination()).empty());
  EXPECT_EQ(Log().find(L"successful"), std::wstring::npos);
  EXPECT_EQ(Log().find(L"incomplete"), std::wstring::npos) << "a stop is no failed copy";
}

// Pulled out at 64 MiB: the early photos come back, the late one cannot.
// Windows may say so as of a device no longer there, or only as of bad
// sectors: from some read on, every read fails, also of sectors read before.
TEST_F(DamagedCardTest, ACardPulledOutIsAnIncompleteRecoveryNeverASuccess) {
  for (const char* faults : {"gone 67108864\n", "bad 67108864 4096\npulled-after 1\n"}) {
    SCOPED_TRACE(faults);
    UseCardWithFaults(faults);
    for (const fs::directory_entry& picture : fs::directory_iterator(destination())) {
      fs::remove(picture.path());
    }
    ExpectAPulledCardRecovery();
  }
}

void DamagedCardTest::ExpectAPulledCardRecovery() {
  Recover();
  const int early = CardStreams() - 1;
  EXPECT_EQ(FileNames(destination()).size(), static_cast<std::size_t>(early));
  ExpectPicturesAsOnTheCard(destination(), 1, early);
  const std::vector<std::wstring> lines = Lines(Log());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(L"The disk image is incomplete: only the first 67108864 bytes "
                               L"(64.0 MiB) of the drive were copied (the drive is gone",
                               0),
            0u)
      << std::string(lines.back().begin(), lines.back().end());
  EXPECT_NE(lines.back().find(L"the rest of the drive was not searched"), std::wstring::npos);
  EXPECT_EQ(Log().find(L"The recovery was successful"), std::wstring::npos);
  EXPECT_EQ(Log().find(L"succsessful"), std::wstring::npos);
  EXPECT_FALSE(fs::exists(image()));
}

// The temporary folder on a 16 MiB disk, the healthy card on E:: the copy
// meets a full disk, and the photos it copied before come back.
class FullDiskTest : public RecoveryTest {
 protected:
  void SetUp() override {
    const fs::path small = fs::path(VELMORA_SMALL_TEMP).make_preferred();
    std::ifstream reason(small.string() + ".unavailable");
    std::string why;
    if (reason && std::getline(reason, why)) GTEST_SKIP() << why;
    RecoveryTest::SetUp();
    small_temp_ = small;
    SetEnvironmentVariableW(L"TMP", small_temp_.c_str());
    SetEnvironmentVariableW(L"TEMP", small_temp_.c_str());
  }
  fs::path small_temp_;
};

TEST_F(FullDiskTest, AFullTemporaryDiskIsAnIncompleteRecoveryThatKeepsItsPictures) {
  ChooseCard();
  ChooseDestination(destination());
  StartRecovery();
  WaitForScan();
  const int early = CardStreams() - 1;  // all but the late photo at 224 MiB
  EXPECT_EQ(FileNames(destination()).size(), static_cast<std::size_t>(early));
  ExpectPicturesAsOnTheCard(destination(), 1, early);
  const std::vector<std::wstring> lines = Lines(Log());
  ASSERT_FALSE(lines.empty());
  const std::string last(lines.back().begin(), lines.back().end());
  std::printf("the log ends: %s\n", last.c_str());
  EXPECT_EQ(last.rfind("The disk image is incomplete: only the first ", 0), 0u) << last;
  EXPECT_NE(last.find("cannot write"), std::string::npos) << last;
  // The system's own words: Wine's "Disk full", Windows' "There is not
  // enough space on the disk".
  EXPECT_TRUE(last.find("Disk full") != std::string::npos ||
              last.find("not enough space on the disk") != std::string::npos)
      << last;
  EXPECT_EQ(Log().find(L"The recovery was successful"), std::wstring::npos);
  EXPECT_FALSE(fs::exists(small_temp_ / "RodAdozeRido" / "Fennick.img"));
}

// Run by the next test as a copy of this program in a folder without dd.exe.
TEST_F(RecoveryTest, WithoutTheCopyToolTheScanFindsNoImage) {
  if (GetEnvironmentVariableW(L"VELMORA_TEST_WITHOUT_COPY_TOOL", nullptr, 0) == 0) {
    GTEST_SKIP() << "run as a copy of this program without dd.exe beside it";
  }
  const std::wstring exe = Application->ExeName();
  ASSERT_FALSE(fs::exists(fs::path(exe).parent_path() / "dd.exe"));
  ChooseCard();
  ChooseDestination(destination());
  StartRecovery();
  EXPECT_EQ(Log(), L"") << "nothing from a tool that never ran";
  WaitForScan();
  EXPECT_EQ(Lines(Log()),
            std::vector<std::wstring>{
                L"The disk image is incomplete: the copy tool dd.exe could not be started, so "
                L"nothing of the drive was copied and the drive was not searched."})
      << "a missing tool is an incomplete copy";
  EXPECT_TRUE(FileNames(destination()).empty());
  EXPECT_TRUE(IsWindow(Velmora->Handle())) << "the program goes on";
  EXPECT_TRUE(messages_.empty());
}

TEST(CopyToolMissing, TheProgramGoesOnWithoutIt) {
  const fs::path folder = fs::path(VELMORA_TEST_SCRATCH).make_preferred() / "without copy tool";
  fs::remove_all(folder);
  fs::create_directories(folder);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path copy = folder / fs::path(self).filename();
  fs::copy_file(self, copy);
  const fs::path output = folder / "output.txt";

  SetEnvironmentVariableW(L"VELMORA_TEST_WITHOUT_COPY_TOOL", L"1");
  std::wstring command = L"\"" + copy.wstring() +
                         L"\" --gtest_filter=RecoveryTest.WithoutTheCopyToolTheScanFindsNoImage";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableW(L"VELMORA_TEST_WITHOUT_COPY_TOOL", nullptr);
  CloseHandle(out);
  ASSERT_TRUE(started);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  const std::string report = ReadAll(output);
  EXPECT_EQ(code, 0u) << report;
  EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
}

}  // namespace
