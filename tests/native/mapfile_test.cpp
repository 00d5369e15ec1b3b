/*
 * Checks the conversion between mapfile text and the in-memory rescue map in both directions.
 * Fixed texts go through ParseMapfile, which reports either a map or an error naming the line, so
 * the tests look at ok before they use the map. Maps filled by SetStatus go through FormatMapfile
 * and back. The last test writes the map of a simulated rescue to a temporary file and compares
 * ddrescuelog's sector lists with lists computed here; it is skipped where that tool cannot be
 * run.
 */
#include "rescue/mapfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "rescue/rescue_options.h"
#include "tests/support/rescue_check.h"

namespace {

// Written by GNU ddrescue 1.27 and ddrescuelog 1.27 themselves.
constexpr const char* kWrittenByDdrescue =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -q in.img out.img map.txt\n"
    "# Start time:   2026-12-17 12:52:43\n"
    "# Current time: 2026-12-17 12:52:43\n"
    "# Finished\n"
    "# current_pos  current_status  current_pass\n"
    "0x002D0000     +               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x002DC6C0  +\n";
// The blocks join up: 0x1400 is 10 sectors of 512 bytes, 0x600 is 3, 0x25800 is where sector 300
// starts, and 0x25A00 + 0xDA600 gives 0x100000, the 1 MiB end the test expects.
constexpr const char* kWrittenByDdrescuelog =
    "# Mapfile. Created by GNU ddrescuelog version 1.27\n"
    "# Command line: ddrescuelog -b 512 -s 1Mi -c-+ -\n"
    "# Start time:   2026-12-17 12:59:18\n"
    "# current_pos  current_status  current_pass\n"
    "0x00000000     ?               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x00001400  +\n"
    "0x00001400  0x00000600  -\n"
    "0x00001A00  0x00023E00  +\n"
    "0x00025800  0x00000200  -\n"
    "0x00025A00  0x000DA600  +\n";

TEST(Mapfile, ReadsWhatDdrescueWrites) {
  const MapfileRead healthy = ParseMapfile(kWrittenByDdrescue);
  ASSERT_TRUE(healthy.ok) << healthy.error;
  EXPECT_EQ(healthy.map.current_pos, 0x2D0000u);
  EXPECT_EQ(healthy.map.current_status, '+');
  ASSERT_EQ(healthy.map.ranges.size(), 1u);
  EXPECT_EQ(healthy.map.ranges[0].size, 0x2DC6C0u);

  const MapfileRead made = ParseMapfile(kWrittenByDdrescuelog);
  ASSERT_TRUE(made.ok) << made.error;
  EXPECT_EQ(MapEnd(made.map), 1u << 20);
  const std::vector<Span> bad = SpansOf(made.map, RangeStatus::kBadSector);
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].begin, 10u * 512);
  EXPECT_EQ(bad[0].Size(), 3u * 512);
  EXPECT_EQ(bad[1].begin, 300u * 512);
}

TEST(Mapfile, WritesWhatItReadsBack) {
  // The size needs more than 32 bits, so cutting it to that width on the way out or back would
  // show.
  RescueMap map = NewMap(0x123456789ULL);
  SetStatus(&map, Span{0, 4096}, RangeStatus::kFinished);
  SetStatus(&map, Span{4096, 4608}, RangeStatus::kBadSector);
  SetStatus(&map, Span{8192, 9000}, RangeStatus::kNonTrimmed);
  SetStatus(&map, Span{9000, 10000}, RangeStatus::kNonScraped);
  map.current_pos = 9000;
  map.current_status = '/';
  // A pass other than 1 is needed, since the parser also fills in 1 when the field is absent and a
  // lost value would go unnoticed.
  map.current_pass = 2;
  const MapfileRead read = ParseMapfile(FormatMapfile(map, "test"));
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(FormatMapfile(read.map, "test"), FormatMapfile(map, "test"));
  EXPECT_EQ(read.map.ranges.size(), map.ranges.size());
  EXPECT_EQ(read.map.current_pass, 2);
}

TEST(Mapfile, TakesDecimalAndLeadingUntriedSpace) {
  const MapfileRead read =
      ParseMapfile("1024 - # retrying\n1024 512 +  # a comment\n1536 0x200 -\n");
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.map.current_pass, 1);
  // The text has two blocks, the first at 1024. The parser puts an untried range from 0 to 1024
  // ahead of them, which makes three.
  ASSERT_EQ(read.map.ranges.size(), 3u);
  EXPECT_EQ(read.map.ranges[0].status, RangeStatus::kNonTried);
  EXPECT_EQ(read.map.ranges[0].size, 1024u);
}

struct BadMapfile {
  const char* text;
  const char* error;
};

class MapfileRejects : public testing::TestWithParam<BadMapfile> {};

TEST_P(MapfileRejects, SaysWhichLine) {
  const MapfileRead read = ParseMapfile(GetParam().text);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error, GetParam().error);
}

// After "0 10 +" the next block has to begin at 10, so 5 overlaps and 20 leaves a gap. In the last
// row 1 + 0xFFFFFFFFFFFFFFFF comes to 2^64 exactly, which would wrap to 0 in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapfileRejects,
    testing::Values(
        BadMapfile{"# only comments\n", "line 1: no status line"},
        BadMapfile{"0 x 1\n",
                   "line 1: not a status line (current_pos current_status current_pass)"},
        BadMapfile{"0 + 1\n0 10 +\n5 10 -\n", "line 3: the block overlaps the one before"},
        BadMapfile{"0 + 1\n0 10 +\n20 10 -\n", "line 3: a gap before the block"},
        BadMapfile{"0 + 1\n0 10 x\n", "line 2: not a block line (pos size status)"},
        BadMapfile{"0 + 1\n0 -10 +\n", "line 2: not a block line (pos size status)"},
        BadMapfile{"0 + 1\n1 0xFFFFFFFFFFFFFFFF +\n", "line 2: the block ends past 2^64"}));

// The text of a command's standard output, or nothing when it cannot run.
bool RunCommand(const std::string& command, std::string* output) {
#ifdef _WIN32
  (void)command;
  (void)output;
  return false;
#else
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
  // popen starts a shell, so a missing program does not give a null pipe; it shows only here, as
  // the shell's nonzero exit status.
  return pclose(pipe) == 0;
#endif
}

// Sector numbers of the map's ranges of any of `statuses`, one a line, as
// ddrescuelog -l lists them.
std::string SectorList(const RescueMap& map, const std::string& statuses) {
  std::string list;
  for (const MapRange& range : map.ranges) {
    if (statuses.find(static_cast<char>(range.status)) == std::string::npos) continue;
    // The start rounds down and the end rounds up, so a sector partly in the range is listed:
    // bytes 1000 to 1500 give sectors 1 and 2.
    for (std::uint64_t s = range.pos / 512; s < (range.End() + 511) / 512; ++s) {
      list += std::to_string(s) + "\n";
    }
  }
  return list;
}

TEST(Mapfile, DdrescuelogReadsTheMapOfARescue) {
  std::string version;
  if (!RunCommand("ddrescuelog --version", &version)) {
    GTEST_SKIP() << "ddrescuelog is not installed (Debian package gddrescue)";
  }
  FaultLayout layout;
  layout.size = 4u << 20;
  layout.bad = {{100 * 512, 108 * 512}, {1u << 20, 3u << 20}};
  SimulatedCard card(layout);
  RescueOptions options;
  options.failed_read_budget = 40;  // leaves parts of the dead stretch untried
  const RescueOutcome outcome = RescueCard(card, options, 1u << 20);
  ASSERT_GT(outcome.summary.bytes_untried, 0u);
  const std::string path = testing::TempDir() + "rescue_mapfile_test.map";
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // ddrescuelog opens it.
  std::ofstream(path) << FormatMapfile(outcome.run.map, "rescue_tests");

  for (const std::string statuses : {"-", "+", "?*/"}) {
    std::string listed;
    // The quotes keep the shell from expanding ? and * as file name patterns.
    EXPECT_TRUE(RunCommand("ddrescuelog -b 512 -l'" + statuses + "' " + path, &listed));
    EXPECT_EQ(listed, SectorList(outcome.run.map, statuses)) << "statuses " << statuses;
  }
  // -D: done only when everything was rescued, which is not so here.
  std::string done;
  EXPECT_FALSE(RunCommand("ddrescuelog -D " + path, &done));
  std::remove(path.c_str());
}

}  // namespace
