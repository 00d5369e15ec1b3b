// dd.exe run as a real child on real files: what it copies, where it reads
// past 4 GiB, and how it fails.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/test_support.h"
#include "tests/win32/beside_this_program.h"
#include "tests/win32/sparse_file.h"

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t length) {
  from = std::min(from, bytes.size());
  length = std::min(length, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

std::size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class DdTest : public ::testing::Test {
 protected:
  Finished Dd(std::vector<fs::path> operands) {
    return RunToEnd(BesideThisProgram(L"dd.exe"), operands, scratch.path());
  }
  fs::path In() const { return scratch.path() / "in.bin"; }
  fs::path Out() const { return scratch.path() / "out.bin"; }
  static fs::path Operand(const char* name, const fs::path& path) {
    return fs::path(name).native() + path.native();
  }

  ScratchFolder scratch;
};

TEST_F(DdTest, CopiesFromTheFirstByteOrTheSkippedBlocksOn) {
  const std::size_t size = 3 * kMiB + 100;  // a short last block for every bs below
  const Bytes input = PatternBytes(size);
  WriteWholeFile(In(), input);
  struct Case {
    std::vector<fs::path> operands;
    std::size_t from, length;
    const char* records;  // as in, and out
  };
  const Case cases[] = {
      {{"bs=1M"}, 0, size, "3+1"},
      {{"bs=4k"}, 0, size, "768+1"},
      {{}, 0, size, "6144+1"},  // 512-byte blocks
      {{"bs=1K", "skip=2", "count=3"}, 2048, 3072, "3+0"},
      {{"bs=1M", "skip=3"}, 3 * kMiB, 100, "0+1"},
      {{"bs=1M", "count=0"}, 0, 0, "0+0"},
      {{"bs=1M", "skip=9"}, size, 0, "0+0"},  // past the end: nothing to copy
  };
  for (const Case& c : cases) {
    std::vector<fs::path> operands = {Operand("if=", In()), Operand("of=", Out())};
    operands.insert(operands.end(), c.operands.begin(), c.operands.end());
    const Finished run = Dd(operands);
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadWholeFile(Out()), Slice(input, c.from, c.length));
    const std::string records = c.records;
    EXPECT_NE(run.errors.find(records + " records in\n" + records + " records out\n" +
                              std::to_string(c.length) + " bytes ("),
              std::string::npos);
  }
}

TEST_F(DdTest, SeekKeepsTheOutputsFirstBlocksAndDropsTheRest) {
  const Bytes input = PatternBytes(8192);
  WriteWholeFile(In(), input);
  WriteWholeFile(Out(), Bytes(4096, 'o'));
  const Finished run =
      Dd({Operand("if=", In()), Operand("of=", Out()), "bs=1k", "seek=2", "count=1"});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  Bytes expected(2048, 'o');
  const Bytes first = Slice(input, 0, 1024);
  expected.insert(expected.end(), first.begin(), first.end());
  EXPECT_EQ(ReadWholeFile(Out()), expected);
}

// Blocks that straddle 4 GiB, and a skip that starts past it, read from a
// sparse file.
TEST_F(DdTest, ReadsPastFourGiB) {
  const Markers markers = {{4 * kGiB - 3, "ACROSS"}, {4 * kGiB + kMiB + 7, "BEYOND"}};
  ASSERT_TRUE(MakeSparseFile(In().wstring(), 4 * kGiB + 2 * kMiB, markers));
  struct Case {
    std::uint64_t skip, count;  // in MiB blocks
  };
  for (const Case c : {Case{4095, 3}, Case{4097, 1}}) {
    SCOPED_TRACE(c.skip);
    const Finished run = Dd({Operand("if=", In()), Operand("of=", Out()), "bs=1M",
                             "skip=" + std::to_string(c.skip), "count=" + std::to_string(c.count)});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const std::uint64_t from = c.skip * kMiB;
    Bytes expected(c.count * kMiB, 0);
    for (const auto& [at, text] : markers) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (at + i >= from && at + i < from + expected.size()) expected[at + i - from] = text[i];
      }
    }
    EXPECT_EQ(ReadWholeFile(Out()), expected);
    EXPECT_NE(run.errors.find(std::to_string(c.count) + "+0 records in"), std::string::npos);
  }
}

// Refused before anything is copied: one line, exit code 1, no output made.
TEST_F(DdTest, FailuresBeforeTheCopyAreOneLineAndExitCodeOne) {
  WriteWholeFile(In(), PatternBytes(1000));
  const fs::path missing = scratch.path() / "missing.bin";
  const fs::path in_no_folder = scratch.path() / "no folder" / "out.bin";
  struct Case {
    std::vector<fs::path> operands;
    std::string message;  // the start of the line
  };
  const Case cases[] = {
      {{Operand("if=", missing), Operand("of=", Out())},
       "dd: cannot read '" + missing.string() + "': "},
      {{Operand("if=", In()), Operand("of=", in_no_folder)},
       "dd: cannot create '" + in_no_folder.string() + "': "},
      {{Operand("if=", In()), Operand("of=", Out()), "colour=red"},
       "dd: unrecognized operand 'colour=red'"},
      {{Operand("if=", In()), Operand("of=", Out()), "bs=12X"}, "dd: invalid number in 'bs=12X'"},
      {{Operand("if=", In())}, "dd: missing operand of=OUTPUT"},
  };
  for (const Case& c : cases) {
    const Finished run = Dd(c.operands);
    SCOPED_TRACE(run.errors);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors.compare(0, c.message.size(), c.message), 0);
    EXPECT_EQ(Lines(run.errors), 1u);
    EXPECT_EQ(run.output, "");
    EXPECT_FALSE(fs::exists(Out()));
  }
}

// Wine shows Linux's /dev/full as Z:\dev\full: every write finds the disk
// full.
TEST_F(DdTest, FullDiskEndsTheCopyWithAWriteError) {
  const fs::path full = "Z:\\dev\\full";
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
    GTEST_SKIP() << "needs Wine's view of /dev/full";
  }
  WriteWholeFile(In(), PatternBytes(4096));
  const Finished run = Dd({Operand("if=", In()), Operand("of=", full), "bs=1k"});
  EXPECT_EQ(run.exit_code, 1);
  const std::string message = "dd: cannot write 'Z:\\dev\\full' at byte 0: ";
  EXPECT_EQ(run.errors.compare(0, message.size(), message), 0) << run.errors;
  EXPECT_NE(run.errors.find("\n1+0 records in\n0+0 records out\n0 bytes"), std::string::npos)
      << run.errors;
}

}  // namespace
