// velmora-carve --decode on one thread and on several: the threads decode,
// but the pictures, their names, the report, the contact sheet and the
// summary are those of one thread, on the project's cards, the drives whose
// photos lie in pieces, and a card read with the map of a failing copy (the
// way back and the second look after the scan). A Ctrl-C while the threads
// are busy ends the program at once, with whole pictures only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/test_support.h"

namespace {

const fs::path kCarver = fs::path(VELMORA_CARVE_PROGRAM).make_preferred();
const fs::path kCameraCard = fs::path(VELMORA_CAMERA_CARD_DIR);
const fs::path kDatedCard = fs::path(VELMORA_DATED_CARD_DIR);
const fs::path kFragmentedCards = fs::path(VELMORA_FRAGMENTED_CARDS_DIR);

// Everything one run left: what it said, and every file it wrote by path.
struct RunResult {
  int exit_code = 0;
  std::string output;
  std::string errors;
  std::map<std::string, Bytes> files;  // under the run's folder, '/' between folders
};

void ListInto(const fs::path& root, std::map<std::string, Bytes>* files) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).generic_u8string();
    if (name.rfind("logs/", 0) == 0) continue;
    (*files)[name] = ReadWholeFile(entry.path());
  }
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size()) {
    text->replace(at, from.size(), to);
  }
}

// `arguments` with OUT for the run's own folder, as the same names in each.
RunResult CarveWith(const std::vector<std::string>& arguments, const std::string& threads) {
  ScratchFolder scratch;
  std::vector<fs::path> with_folder = {"--threads", threads};
  for (const std::string& argument : arguments) {
    std::string in_folder = argument;
    ReplaceAll(&in_folder, "OUT", scratch.path().u8string());
    with_folder.push_back(fs::u8path(in_folder));
  }
  fs::create_directories(scratch.path() / "logs");
  const Finished run = RunToEnd(kCarver, with_folder, scratch.path() / "logs");
  RunResult result{run.exit_code, run.output, run.errors, {}};
  ReplaceAll(&result.output, scratch.path().u8string(), "OUT");
  // The time the scan took is the one thing that may differ.
  result.output = std::regex_replace(result.output, std::regex(" in [0-9.]+ s\\)"), " in T s)");
  ReplaceAll(&result.errors, scratch.path().u8string(), "OUT");
  ListInto(scratch.path(), &result.files);
  return result;
}

// The mapfile of a copy that could not read `bad` bytes at `at` of a card of `size`.
std::string MapWithBadRange(std::uint64_t size, std::uint64_t at, std::uint64_t bad) {
  auto hex = [](std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return std::string(text);
  };
  return "# current_pos  current_status  current_pass\n" + hex(at) + "     +     1\n" + hex(0) +
         "  " + hex(at) + "  +\n" + hex(at) + "  " + hex(bad) + "  -\n" + hex(at + bad) + "  " +
         hex(size - at - bad) + "  +\n";
}

TEST(CarveThreads, PicturesReportSheetAndSummaryAreThoseOfOneThread) {
  ScratchFolder maps;
  const fs::path fat32 = kFragmentedCards / "fat32.img";
  const std::uint64_t fat32_size = fs::file_size(fat32);
  // Through the middle of the card: pictures there wait for the way back.
  const fs::path fat32_map = maps.path() / "fat32.map";
  const std::string map = MapWithBadRange(fat32_size, fat32_size / 2 / 512 * 512, 16384);
  WriteWholeFile(fat32_map, Bytes(map.begin(), map.end()));

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::string camera = (kCameraCard / "camera-card.img").u8string();
  const std::string dated = (kDatedCard / "dated-card.img").u8string();
  std::vector<Case> cases = {
      {"camera card", {"--decode", "--report", "OUT/r.csv", "--html", "OUT/out/index.html",
                       camera, "OUT/out"}},
      {"dated card by date", {"--decode", "--by-date", "--report", "OUT/r.json", "--html",
                              "OUT/out/index.html", dated, "OUT/out"}},
      {"fat32 read with a map of bad sectors",
       {"--decode", "--image-map", fat32_map.u8string(), "--report", "OUT/r.csv", fat32.u8string(),
        "OUT/out"}},
  };
  // A photo's first piece twice (copied, the copy cut as the original) and
  // its second piece once: in offset order the first copy is joined, and the
  // second copy's search passes over the piece the first took, which the
  // threads' look at the second copy ahead of its turn did not know yet.
  const fs::path copied = maps.path() / "copied-first-piece.img";
  {
    const Bytes photo = LoadFixture("baseline.jpg");
    const std::size_t split = photo.size() / 2 / 512 * 512;
    Bytes card(1u << 20, 0);
    for (const std::size_t at : {std::size_t{0}, std::size_t{256} << 10}) {
      std::copy(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(split),
                card.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::copy(photo.begin() + static_cast<std::ptrdiff_t>(split), photo.end(),
              card.begin() + (std::ptrdiff_t{512} << 10));
    WriteWholeFile(copied, card);
  }
  cases.push_back({"a photo's first piece twice, its second once",
                   {"--decode", "--report", "OUT/r.csv", "--html", "OUT/out/index.html",
                    copied.u8string(), "OUT/out"}});
  for (const char* drive : {"fat32", "ext2", "ntfs"}) {
    const fs::path image = kFragmentedCards / (std::string(drive) + ".img");
    // The NTFS drive needs FUSE to be made; the fixture leaves it out without.
    if (!fs::exists(image)) continue;
    cases.push_back({drive, {"--decode", "--report", "OUT/r.csv", image.u8string(), "OUT/out"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult one = CarveWith(c.arguments, "1");
    EXPECT_TRUE(one.exit_code == 0 || one.exit_code == 3) << one.errors;
    EXPECT_GE(one.files.size(), 3u) << "pictures and the report";
    for (const char* threads : {"3", "8"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      const RunResult several = CarveWith(c.arguments, threads);
      EXPECT_EQ(several.exit_code, one.exit_code);
      EXPECT_EQ(several.output, one.output);
      EXPECT_EQ(several.errors, one.errors);
      ASSERT_EQ(several.files.size(), one.files.size());
      for (const auto& [name, bytes] : one.files) {
        const auto same = several.files.find(name);
        ASSERT_NE(same, several.files.end()) << name << " is missing";
        EXPECT_TRUE(same->second == bytes) << name << " differs";
      }
    }
  }
}

// Photos back to back, so that every thread has a picture to decode when
// the Ctrl-C comes: the program ends with 130, says how many it wrote, and
// each of them is a photo, whole.
TEST(CarveThreads, CtrlCWhileTheThreadsDecodeEndsTheProgramWithWholePicturesOnly) {
  ScratchFolder scratch;
  const Bytes photo = LoadFixture("large.jpg");
  Bytes card;
  while (card.size() < (192u << 20)) {
    card.insert(card.end(), photo.begin(), photo.end());
    card.resize((card.size() + 511) / 512 * 512, 0);
  }
  const fs::path image = scratch.path() / "card.img";
  WriteWholeFile(image, card);
  const fs::path destination = scratch.path() / "out";
  const fs::path logs = scratch.path() / "logs";
  fs::create_directories(logs);

  ChildProcess child(kCarver, {"--decode", "--threads", "8", image, destination}, logs / "out",
                     logs / "err", true);
  ASSERT_TRUE(child.started());
  const fs::path third = destination / "MyRestored_0003.jpg";
  while (!fs::exists(third) && child.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child.Interrupt();

  // Wait returns only once the process has ended, every thread of it with it.
  EXPECT_EQ(child.Wait(), 130) << ReadOutput(logs / "err");
  const std::vector<std::string> names = FileNamesIn(destination);
  ASSERT_GE(names.size(), 3u);
  const std::size_t photos = card.size() / ((photo.size() + 511) / 512 * 512);
  EXPECT_LT(names.size(), photos) << "the scan ran to its end";
  EXPECT_EQ(ReadOutput(logs / "out"), "velmora-carve: stopped; " + std::to_string(names.size()) +
                                          " pictures written to " + destination.u8string() +
                                          " (" + std::to_string(names.size()) +
                                          " complete, 0 joined, 0 partial, 0 damaged)\n");
  for (const std::string& name : names) {
    EXPECT_TRUE(ReadWholeFile(destination / name) == photo) << name;
  }
}

}  // namespace
