// dd.exe on a failing card: the test prefix's removable drive F:, whose raw
// device is the faulty drive (tests/support/faulty_drive.h). Its unreadable
// sectors and its pulling out reach dd.exe through Wine's ReadFile as on a
// real drive.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "rescue/first_pass.h"
#include "rescue/mapfile.h"
#include "rescue/rescue_options.h"
#include "tests/e2e/child_process.h"
#include "tests/support/faulty_drive.h"
#include "tests/support/test_support.h"
#include "tests/win32/beside_this_program.h"

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMiB = 1 << 20;

struct Range {
  std::uint64_t offset, length;
};

std::string BadLines(const std::vector<Range>& ranges) {
  std::string lines;
  for (const Range& r : ranges) {
    lines += "bad " + std::to_string(r.offset) + " " + std::to_string(r.length) + "\n";
  }
  return lines;
}

// The card as it should be copied: zeros in every sector a bad range touches.
struct Expected {
  Bytes image;
  std::vector<std::uint64_t> zeroed;  // offsets of the sectors, in order
};
Expected WithZeros(const Bytes& card, const std::vector<Range>& ranges) {
  Expected expected{card, {}};
  for (std::uint64_t sector = 0; sector < card.size(); sector += kSector) {
    const bool bad = std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) {
      return sector < r.offset + r.length && r.offset < sector + kSector;
    });
    if (!bad) continue;
    std::fill_n(expected.image.begin() + static_cast<std::ptrdiff_t>(sector), kSector, 0);
    expected.zeroed.push_back(sector);
  }
  return expected;
}

std::string UnreadableLine(const std::vector<std::uint64_t>& zeroed) {
  if (zeroed.size() == 1) {
    return "1 unreadable sector written as zeros, at byte " + std::to_string(zeroed[0]) + "\n";
  }
  return std::to_string(zeroed.size()) + " unreadable sectors written as zeros, the first at byte " +
         std::to_string(zeroed.front()) + ", the last at byte " + std::to_string(zeroed.back()) +
         "\n";
}

// The count the recovery reads from the summary, by the pattern it uses.
bool MentionsUnreadableSectors(const std::string& errors) {
  return std::regex_search(errors, std::regex("(^|\n)([0-9]+) unreadable sectors? written as zeros"));
}

std::vector<std::string> ProgressLines(const std::string& errors) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < errors.size()) {
    std::size_t end = errors.find_first_of("\r\n", from);
    if (end == std::string::npos) end = errors.size();
    const std::string line = errors.substr(from, end - from);
    if (line.find(" copied, ") != std::string::npos && line.find("% done") != std::string::npos) {
      lines.push_back(line);
    }
    from = end + 1;
  }
  return lines;
}

// The map dd wrote, read back.
RescueMap ReadMap(const fs::path& path) {
  const Bytes bytes = ReadWholeFile(path);
  const MapfileRead read = ParseMapfile(std::string(bytes.begin(), bytes.end()));
  EXPECT_TRUE(read.ok) << read.error;
  return read.map;
}

// Every byte the map calls finished is in the image and is the card's, and
// every other byte of the image is zero.
void ExpectImageAsTheMapSays(const Bytes& card, const Bytes& image, const RescueMap& map) {
  ASSERT_FALSE(map.ranges.empty());
  EXPECT_LE(image.size(), map.ranges.back().End());
  for (const MapRange& range : map.ranges) {
    const bool finished = range.status == RangeStatus::kFinished;
    EXPECT_FALSE(finished && range.End() > image.size()) << "read, but not in the image";
    for (std::uint64_t at = range.pos; at < range.End() && at < image.size(); ++at) {
      const std::uint8_t expected = finished ? card[at] : 0;
      if (image[at] != expected) {
        ADD_FAILURE() << "byte " << at << " in a range '" << static_cast<char>(range.status)
                      << "' is " << int(image[at]) << ", not " << int(expected);
        return;
      }
    }
  }
}

std::uint64_t FailedReads(const std::vector<DriveRead>& reads) {
  return static_cast<std::uint64_t>(
      std::count_if(reads.begin(), reads.end(), [](const DriveRead& r) { return !r.ok; }));
}

class DdFaultyDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FaultyDriveUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  Finished Dd(const std::string& input, std::vector<fs::path> operands) {
    operands.insert(operands.begin(), {"if=" + input, "of=" + out.string()});
    return RunToEnd(BesideThisProgram(L"dd.exe"), operands, scratch.path());
  }
  Finished DdDrive(std::vector<fs::path> operands) {
    return Dd(kFaultyDriveDevice, std::move(operands));
  }
  // The reads of the drive that touched [offset, offset + length).
  static std::vector<DriveRead> ReadsWithin(const Range& range) {
    std::vector<DriveRead> within;
    for (const DriveRead& read : FaultyDriveReads()) {
      if (read.offset < range.offset + range.length && range.offset < read.offset + read.length) {
        within.push_back(read);
      }
    }
    return within;
  }

  ScratchFolder scratch;
  const fs::path out = scratch.path() / "image.img";
  const fs::path map = scratch.path() / "image.map";
};

TEST_F(DdFaultyDriveTest, NoerrorSyncGivesTheCardWithZerosExactlyInTheUnreadableSectors) {
  const Bytes card = PatternBytes(4 * kMiB + kSector);  // a short last block
  struct Case {
    const char* what;
    std::vector<Range> bad;
    const char* block_size;
    const char* answers = "";  // how the drive answers a read that meets a fault
  };
  const Case cases[] = {
      {"a 4 KiB patch inside a block", {{kMiB + kMiB / 2 + 3 * kSector, 4096}}, "1M"},
      // As Linux answers a large read it split: the bytes before the patch,
      // here at counts that are no whole number of sectors.
      {"a 4 KiB patch met by short answers", {{kMiB + kMiB / 2 + 3 * kSector, 4096}}, "1M",
       "short-reads 524240\n"},
      {"two patches in one block, answered short byte by byte",
       {{3 * kMiB + 4096, 1024}, {3 * kMiB + 65536, 512}}, "1M", "short-reads 1\n"},
      {"one sector across a block's first byte", {{2 * kMiB, 1}}, "1M"},
      {"a patch across two blocks", {{kMiB - 1024, 3072}}, "1M"},
      {"two patches in one block and the card's last sector",
       {{3 * kMiB + 4096, 1024}, {3 * kMiB + 65536, 512}, {4 * kMiB, 512}},
       "1M"},
      {"the first sector of blocks of 64 KiB", {{0, 512}}, "64k"},
      {"a part of a sector in blocks of one sector", {{1000, 10}}, "512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFaultyCard(card, BadLines(c.bad) + c.answers);
    fs::remove(out);
    const Finished run = DdDrive({"bs=" + std::string(c.block_size), "conv=noerror,sync"});
    if (*c.answers != '\0') {
      const std::vector<DriveRead> reads = FaultyDriveReads();
      EXPECT_TRUE(std::any_of(reads.begin(), reads.end(),
                              [](const DriveRead& r) { return r.short_answer; }))
          << "the drive answered short";
    }
    const Expected expected = WithZeros(card, c.bad);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_TRUE(ReadWholeFile(out) == expected.image);
    EXPECT_NE(run.errors.find(UnreadableLine(expected.zeroed)), std::string::npos) << run.errors;
    EXPECT_TRUE(MentionsUnreadableSectors(run.errors));
    EXPECT_EQ(run.errors.find("dd: "), std::string::npos) << run.errors;
  }
}

TEST_F(DdFaultyDriveTest, WithoutNoerrorTheCopyStopsAtTheFirstUnreadableBlock) {
  const Bytes card = PatternBytes(4 * kMiB);
  SetFaultyCard(card, BadLines({{2 * kMiB + 4096, 512}, {3 * kMiB, 512}}));
  const Finished run = DdDrive({"bs=1M"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(ReadWholeFile(out) == Bytes(card.begin(), card.begin() + 2 * kMiB));
  // The system's text for ERROR_NOT_READY follows.
  const std::string line = "dd: cannot read '\\\\.\\F:' at byte 2097152: ";
  EXPECT_EQ(run.errors.find(line), 0u) << run.errors;
  EXPECT_GT(run.errors.find('\n'), line.size()) << run.errors;
  EXPECT_NE(run.errors.find("\n2+0 records in\n2+0 records out\n2097152 bytes"), std::string::npos)
      << run.errors;
  EXPECT_FALSE(MentionsUnreadableSectors(run.errors));
}

// Reading every sector of a long dead stretch would take one failed read per
// sector, seconds each on real hardware. The first pass skips over it in
// growing steps, the later phases look inside it within their limit of
// failed reads, and the stretch's edges are found exact to the sector: the
// sectors counted as failed run from its first to its last, and what lies
// between that was not tried is counted apart.
TEST_F(DdFaultyDriveTest, ALongUnreadableStretchCostsFewReadsAndKeepsItsEdgesExact) {
  const Bytes card = PatternBytes(40 * kMiB);
  const Range stretch{4 * kMiB + 3 * kSector, 24 * kMiB};
  SetFaultyCard(card, BadLines({stretch}));
  const Finished run = DdDrive({"--map", map, "bs=1M", "conv=noerror,sync"});
  const Expected expected = WithZeros(card, {stretch});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(ReadWholeFile(out) == expected.image);
  ExpectImageAsTheMapSays(card, ReadWholeFile(out), ReadMap(map));

  const std::regex summary(
      "\n([0-9]+) unreadable sectors written as zeros, the first at byte ([0-9]+), the last at "
      "byte ([0-9]+)\n([0-9]+) bytes \\([0-9.]+ MiB\\) never tried within the limit of "
      "failed reads, written as zeros\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(run.errors, match, summary)) << run.errors;
  EXPECT_EQ(std::stoull(match[2]), expected.zeroed.front());
  EXPECT_EQ(std::stoull(match[3]), expected.zeroed.back());
  EXPECT_EQ(std::stoull(match[1]) * kSector + std::stoull(match[4]),
            expected.zeroed.size() * kSector);

  const RescueOptions options;
  const std::uint64_t bound =
      FirstPassFailedReadBound(card.size(), options) + options.failed_read_budget + 1;
  EXPECT_LE(FailedReads(FaultyDriveReads()), bound);
  EXPECT_LT(FailedReads(FaultyDriveReads()), stretch.length / kSector / 50)
      << "far fewer than one failed read per sector";
}

// The first pass reads on past an unreadable block and leaves it for later,
// so a card pulled out meanwhile ends the copy where the read that met it
// began, with what was read before in place.
TEST_F(DdFaultyDriveTest, ADriveThatIsGoneEndsTheCopyWithOneLineNamingTheByte) {
  const Bytes card = PatternBytes(6 * kMiB);
  struct Case {
    const char* what;
    std::string faults;
    std::vector<fs::path> operands;
  };
  const Case cases[] = {
      {"pulled out during a copy past unreadable sectors",
       "bad 4096 512\ngone " + std::to_string(3 * kMiB + 4096) + "\n",
       {"--map", map, "bs=1M", "conv=noerror,sync"}},
      {"pulled out during a plain copy", "gone " + std::to_string(3 * kMiB + 4096) + "\n",
       {"bs=1M"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetFaultyCard(card, c.faults);
    fs::remove(out);
    const Finished run = DdDrive(c.operands);
    EXPECT_EQ(run.exit_code, 1);
    // Not one read after the drive answered that it is gone.
    const std::vector<DriveRead> reads = FaultyDriveReads();
    ASSERT_FALSE(reads.empty());
    EXPECT_FALSE(reads.back().ok);
    EXPECT_LE(reads.back().offset, 3 * kMiB + 4096);
    EXPECT_GT(reads.back().offset + reads.back().length, 3 * kMiB + 4096);
    const std::string line = "dd: the drive is gone: reading '\\\\.\\F:' stopped at byte " +
                             std::to_string(reads.back().offset) +
                             ": A device which does not exist was specified\n";
    EXPECT_EQ(run.errors.find(line), 0u) << run.errors;
    const Bytes image = ReadWholeFile(out);
    EXPECT_EQ(image.size(), reads.back().offset);
    if (c.operands.front() == "--map") {
      ExpectImageAsTheMapSays(card, image, ReadMap(map));
    } else {
      EXPECT_TRUE(image == Bytes(card.begin(), card.begin() + static_cast<std::ptrdiff_t>(image.size())));
    }
  }
}

// On a healthy card conv=noerror,sync changes nothing: one read per block,
// none repeated, and one at the end that finds it where the size said.
TEST_F(DdFaultyDriveTest, AHealthyCardIsCopiedWholeInOneReadPerBlock) {
  const Bytes card = PatternBytes(3 * kMiB + kSector);
  SetFaultyCard(card);
  const Finished run = DdDrive({"bs=1M", "conv=noerror,sync"});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_TRUE(ReadWholeFile(out) == card);
  EXPECT_NE(run.errors.find("3+1 records in\n3+1 records out\n3146240 bytes"), std::string::npos)
      << run.errors;
  EXPECT_FALSE(MentionsUnreadableSectors(run.errors)) << run.errors;
  // The read at the size it tells comes first: it finds the end there.
  const std::vector<DriveRead> expected = {{3 * kMiB + kSector, kSector, true},
                                           {0, kMiB, true},     {kMiB, kMiB, true},
                                           {2 * kMiB, kMiB, true}, {3 * kMiB, kSector, true}};
  const std::vector<DriveRead> reads = FaultyDriveReads();
  // The open's first sector comes first.
  ASSERT_GE(reads.size(), expected.size());
  EXPECT_EQ(std::vector<DriveRead>(reads.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                   reads.end()),
            expected);
}

// A slow card, so that the copy lasts long enough for several progress
// lines: they count the unreadable sectors as they grow, the percent climbs
// to 100 and the time left falls, read from a file as from the drive.
TEST_F(DdFaultyDriveTest, ProgressShowsPercentTimeLeftAndTheUnreadableCount) {
  const Bytes card = PatternBytes(4 * kMiB);
  struct Case {
    std::string input;
    std::string faults;
    bool unreadable;  // counted in every line after the first, 1 in the last
  };
  const Case cases[] = {
      {FaultyCardFile().string(), "slow 20\n", false},
      {kFaultyDriveDevice, "slow 20\nbad 1024 512\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    SetFaultyCard(card, c.faults);
    const Finished run = Dd(c.input, {"--progress", "bs=32k", "conv=noerror,sync"});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const std::vector<std::string> lines = ProgressLines(run.errors);
    ASSERT_GE(lines.size(), 3u) << run.errors;
    int last_percent = -1;
    for (const std::string& line : lines) {
      const int percent = std::stoi(line.substr(line.rfind(", ", line.find("% done")) + 2));
      EXPECT_GE(percent, last_percent) << line;
      last_percent = percent;
      // While the first pass runs, what it skipped counts as unread too.
      if (&line != &lines.front()) {
        EXPECT_EQ(line.find(" unreadable sector") != std::string::npos, c.unreadable) << line;
      }
    }
    if (c.unreadable) {
      EXPECT_NE(lines.back().find(", 1 unreadable sector"), std::string::npos) << lines.back();
    }
    EXPECT_NE(lines.back().find("4194304 bytes (4.2 MB, 4.0 MiB) copied"), std::string::npos);
    EXPECT_NE(lines.back().find(", 100% done, 0 s left"), std::string::npos) << lines.back();
    const auto left = [](const std::string& line) {
      return std::stoi(line.substr(line.find("% done, ") + 8));
    };
    EXPECT_GT(left(lines.front()), left(lines.back())) << lines.front();
  }
}

// The size a drive reports is checked against what it holds: a read at that
// size that still gives bytes overrules it, and the copy goes on to the
// end; an end before it is a copy that did not reach the drive's end.
TEST_F(DdFaultyDriveTest, ASizeThatTheDrivesEndContradictsIsNotTrusted) {
  const Bytes card = PatternBytes(3 * kMiB);
  for (const std::uint64_t reported : {kMiB, 8 * kMiB}) {
    SCOPED_TRACE(reported);
    SetFaultyCard(card, "size " + std::to_string(reported) + "\n");
    fs::remove(out);
    const Finished run = DdDrive({"--progress", "bs=1M", "conv=noerror,sync"});
    EXPECT_TRUE(ReadWholeFile(out) == card);
    EXPECT_NE(run.errors.find("3+0 records in\n3+0 records out\n3145728 bytes"), std::string::npos)
        << run.errors;
    if (reported < card.size()) {
      EXPECT_EQ(run.exit_code, 0) << run.errors;
      const std::string last = "3145728 bytes (3.1 MB, 3.0 MiB) copied, ";
      const std::size_t at = run.errors.find(last);
      ASSERT_NE(at, std::string::npos) << run.errors;
      const std::string line = run.errors.substr(at, run.errors.find_first_of("\r\n", at) - at);
      EXPECT_EQ(line.find("% done"), std::string::npos) << line;
    } else {
      EXPECT_EQ(run.exit_code, 1) << run.errors;
      EXPECT_NE(run.errors.find("dd: reading '\\\\.\\F:' ended at byte 3145728, before the end "
                                "of its 8388608 bytes\n"),
                std::string::npos)
          << run.errors;
    }
  }
}

}  // namespace
