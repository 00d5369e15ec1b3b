// The texts of dd.exe's progress lines and summary, which the window shows
// and the recovery reads.
#include <gtest/gtest.h>

#include <string>

#include "tools/dd/progress_text.h"

namespace {

TEST(DdProgressText, PercentAndTimeLeftWhereTheSizeIsKnown) {
  struct Case {
    std::uint64_t bytes;
    double seconds;
    std::uint64_t size;  // 0: not known
    std::uint64_t unreadable;
    const char* tail;  // what follows the bytes line
  };
  const Case cases[] = {
      {0, 0.0, 1000000, 0, ", 0% done"},
      {250000, 1.0, 1000000, 0, ", 25% done, 3 s left"},
      {999999, 2.0, 1000000, 0, ", 99% done, 1 s left"},  // 100 only at the very end
      {1000000, 2.0, 1000000, 0, ", 100% done, 0 s left"},
      {1000000, 2.0, 0, 0, ""},        // no size: as the line always was
      {1000001, 2.0, 1000000, 0, ""},  // a size the copy has passed says nothing
      {500000, 1.0, 1000000, 1, ", 50% done, 1 s left, 1 unreadable sector"},
      {500000, 1.0, 0, 12, ", 12 unreadable sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ProgressText(c.bytes, c.seconds, c.size, c.unreadable),
              BytesCopiedText(c.bytes, c.seconds) + c.tail);
  }
  EXPECT_EQ(BytesCopiedText(250000, 1.0), "250000 bytes (0.2 MB, 0.2 MiB) copied, 1.000 s, 0.2 MB/s");
}

TEST(DdProgressText, TheUnreadableLineAsTheRecoveryReadsIt) {
  EXPECT_EQ(UnreadableText({1, 4096, 4096}), "1 unreadable sector written as zeros, at byte 4096");
  EXPECT_EQ(UnreadableText({8, 1536, 5120}),
            "8 unreadable sectors written as zeros, the first at byte 1536, the last at byte 5120");
}

}  // namespace
