// The copy tool's operands: sizes with their suffixes, and what is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dd/operands.h"

namespace {

TEST(DdSize, DigitsWithAnOptionalBinarySuffix) {
  struct Case {
    const wchar_t* text;
    bool ok;
    std::uint64_t value;
  };
  // The suffixes are powers of 1024 and k may be written in either case, but M only as a capital.
  // Nothing may follow the suffix, not even a blank, and there is no sign and no hexadecimal form.
  const Case cases[] = {
      {L"0", true, 0},
      {L"512", true, 512},
      {L"1k", true, 1024},
      {L"4K", true, 4096},
      {L"1M", true, 1048576},
      {L"3G", true, 3ull << 30},
      {L"18446744073709551615", true, 18446744073709551615ull},
      {L"18446744073709551616", false, 0},  // one past the largest
      {L"17179869184G", false, 0},          // 2^34 G overflows
      {L"", false, 0},
      {L"M", false, 0},
      {L"-1", false, 0},
      {L"1m", false, 0},
      {L"1KB", false, 0},
      {L"1 ", false, 0},
      {L"0x10", false, 0},
  };
  for (const Case& c : cases) {
    // The 7 is a marker: a refused text must leave the variable as it was, which the check after
    // the call relies on.
    std::uint64_t value = 7;
    // The message gives the length of the text, since a wide string does not print on a narrow
    // stream.
    EXPECT_EQ(ParseSize(c.text, &value), c.ok) << std::wstring(c.text).size();
    EXPECT_EQ(value, c.ok ? c.value : 7u);
  }
}

bool Parse(std::vector<const wchar_t*> arguments, CopyOperands* operands, std::wstring* error) {
  // ParseOperands takes the arguments as main gets them, with the program's name first. The vector
  // is passed by value, so the caller's list, which may belong to a case table, stays as it is.
  arguments.insert(arguments.begin(), L"dd");
  return ParseOperands(static_cast<int>(arguments.size()), arguments.data(), operands, error);
}

TEST(DdOperands, TheRecoveryStartsCommandLine) {
  CopyOperands operands;
  std::wstring error;
  ASSERT_TRUE(Parse({L"--progress", L"if=\\\\?\\Device\\Harddisk1",
                     L"of=C:\\Temp\\RodAdozeRido\\Fennick.img", L"bs=1M", L"conv=noerror,sync"},
                    &operands, &error))
      << std::string(error.begin(), error.end());
  EXPECT_TRUE(operands.progress);
  EXPECT_EQ(operands.input, L"\\\\?\\Device\\Harddisk1");
  EXPECT_EQ(operands.output, L"C:\\Temp\\RodAdozeRido\\Fennick.img");
  EXPECT_EQ(operands.block_size, 1048576u);
  // Whether a count was given is kept apart from its value, because count=0 is a valid operand and
  // differs from no count at all.
  EXPECT_FALSE(operands.count_given);
  EXPECT_EQ(operands.skip, 0u);
  EXPECT_EQ(operands.seek, 0u);
  EXPECT_TRUE(operands.noerror);
  // The two conversions are taken in either order, but the refusals further down show that neither
  // is taken alone.
  ASSERT_TRUE(Parse({L"if=a", L"of=b", L"conv=sync,noerror"}, &operands, &error));
  EXPECT_TRUE(operands.noerror);
}

TEST(DdOperands, DefaultsAndTheBlockCounts) {
  CopyOperands operands;
  std::wstring error;
  ASSERT_TRUE(Parse({L"if=a", L"of=b"}, &operands, &error));
  EXPECT_EQ(operands.block_size, 512u);  // the classic default
  EXPECT_FALSE(operands.progress);
  EXPECT_FALSE(operands.noerror);  // a read error ends the copy
  // The same object is parsed into again, so the values checked below must replace those of the
  // first call.
  ASSERT_TRUE(Parse({L"if=a", L"of=b", L"bs=4k", L"count=0", L"skip=2", L"seek=1M", L"if=c"},
                    &operands, &error));
  EXPECT_EQ(operands.input, L"c");  // a later operand wins
  EXPECT_EQ(operands.block_size, 4096u);
  EXPECT_TRUE(operands.count_given);
  EXPECT_EQ(operands.count, 0u);
  EXPECT_EQ(operands.skip, 2u);
  // skip and seek count blocks, not bytes: with bs=4k, seek=1M means 1048576 blocks of 4096 bytes,
  // which is 4 GiB into the output.
  EXPECT_EQ(operands.seek, 1048576u);
}

TEST(DdOperands, RefusedWithOneLine) {
  struct Case {
    std::vector<const wchar_t*> arguments;
    const wchar_t* error;
  };
  // The last two rows go one block past 2^62 bytes. 4398046511105 is 2^42 + 1, in blocks of 2^20
  // bytes, and 4294967297 is 2^32 + 1, in blocks of 2^30. Each number is valid by itself, so the
  // limit must be checked on the product with the block size.
  const Case cases[] = {
      {{L"of=b"}, L"missing operand if=INPUT"},
      {{L"if=a"}, L"missing operand of=OUTPUT"},
      {{L"if=", L"of=b"}, L"no file name in 'if='"},
      {{L"if=a", L"of=b", L"colour=red"}, L"unrecognized operand 'colour=red'"},
      {{L"if=a", L"of=b", L"--verbose"}, L"unrecognized operand '--verbose'"},
      {{L"if=a", L"of=b", L"=1"}, L"unrecognized operand '=1'"},
      {{L"if=a", L"of=b", L"bs=12X"}, L"invalid number in 'bs=12X'"},
      {{L"if=a", L"of=b", L"count=many"}, L"invalid number in 'count=many'"},
      {{L"if=a", L"of=b", L"bs=0"}, L"bs must be from 1 to 1G bytes, not '0'"},
      {{L"if=a", L"of=b", L"bs=2G"}, L"bs must be from 1 to 1G bytes, not '2G'"},
      {{L"if=a", L"of=b", L"conv=noerror"}, L"conv=noerror is taken only as conv=noerror,sync"},
      {{L"if=a", L"of=b", L"conv=sync"}, L"conv=sync is taken only as conv=noerror,sync"},
      {{L"if=a", L"of=b", L"conv=noerror,notrunc"},
       L"unrecognized conversion 'notrunc' in 'conv=noerror,notrunc': only conv=noerror,sync is "
       L"taken"},
      {{L"if=a", L"of=b", L"conv="},
       L"unrecognized conversion '' in 'conv=': only conv=noerror,sync is taken"},
      {{L"if=a", L"of=b", L"bs=1M", L"skip=4398046511105"},
       L"skip= or seek= lies beyond the largest file offset"},
      {{L"if=a", L"of=b", L"bs=1G", L"seek=4294967297"},
       L"skip= or seek= lies beyond the largest file offset"},
  };
  for (const Case& c : cases) {
    // Fresh operands and a fresh error for each case keep one refusal from passing on the text of
    // another.
    CopyOperands operands;
    std::wstring error;
    EXPECT_FALSE(Parse(c.arguments, &operands, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(DdOperands, LargestBlockAndOffsetAreTaken) {
  CopyOperands operands;
  std::wstring error;
  EXPECT_TRUE(Parse({L"if=a", L"of=b", L"bs=1G", L"skip=4294967296"}, &operands, &error));
  // 2^30 bytes times 2^32 blocks is exactly 2^62, the largest offset that is still taken.
  EXPECT_EQ(operands.block_size * operands.skip, 1ull << 62);
}

}  // namespace
