/*
 * Checks that formatting into a fixed array either writes the whole text or refuses it, and never
 * writes outside the array. Each boundary test formats into the middle of a GuardedBuffer and then
 * looks at both the text and the guard zones around it. Success must leave zeros after the text,
 * and refusal must leave the whole array zero. The last test uses a plain large buffer, as it is
 * about the conversions and not the limits.
 */
#include "carving/fixed_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A buffer between two guard zones: a write past either end shows in them.
struct GuardedBuffer {
  char before[16];
  // FormatFixed gets no size argument and works from the type of the array, so this must stay an
  // array and not become a pointer.
  char text[20];
  char after[16];

  GuardedBuffer() {
    std::memset(before, 'G', sizeof before);
    std::memset(text, 'x', sizeof text);  // stale content from an earlier use
    std::memset(after, 'G', sizeof after);
  }
  bool GuardsIntact() const {
    for (char c : before)
      if (c != 'G') return false;
    for (char c : after)
      if (c != 'G') return false;
    return true;
  }
  // Looks at all 20 bytes and not only the first, so stale content behind a terminator would be
  // found.
  bool AllZero() const {
    for (char c : text)
      if (c != 0) return false;
    return true;
  }
};

TEST(FormatFixed, TextThatFitsIsWrittenAndTheRestZeroFilled) {
  GuardedBuffer b;
  ASSERT_TRUE(FormatFixed(b.text, "%s\\%s", "E:", "pic"));
  EXPECT_STREQ(b.text, "E:\\pic");
  // The text has 6 characters, so the check runs from the terminator at index 6 to the last byte
  // at 19.
  for (std::size_t i = std::strlen("E:\\pic"); i < sizeof b.text; ++i) EXPECT_EQ(b.text[i], 0) << i;
  EXPECT_TRUE(b.GuardsIntact());
}

TEST(FormatFixed, TextOfExactlyTheBufferLessOneFits) {
  GuardedBuffer b;
  const std::string nineteen(19, 'a');
  ASSERT_TRUE(FormatFixed(b.text, "%s", nineteen.c_str()));
  EXPECT_EQ(std::string(b.text), nineteen);
  EXPECT_TRUE(b.GuardsIntact());
}

TEST(FormatFixed, TextThatWouldNotFitIsRefusedAndLeavesTheBufferEmpty) {
  // The terminator needs a byte of its own, so 20 characters are already one too many for the
  // array of 20. The 5000 show that a text far too long is not cut short either.
  const std::string lengths[] = {std::string(20, 'a'), std::string(21, 'a'),
                                 std::string(5000, 'a')};
  for (const std::string& text : lengths) {
    GuardedBuffer b;
    EXPECT_FALSE(FormatFixed(b.text, "%s", text.c_str())) << text.size();
    EXPECT_TRUE(b.AllZero()) << text.size();
    EXPECT_TRUE(b.GuardsIntact()) << text.size();
  }
}

// The runtime's printf family differs between glibc and the Windows C
// runtimes; these are the conversions the program relies on.
TEST(FormatFixed, ConversionsBehaveAlikeOnEveryRuntime) {
  struct Case {
    const char* format;
    unsigned value;
    const char* expected;
  };
  // The 4 in the format is a least width and not a limit: 1 becomes 0001, and 10000 keeps all five
  // digits.
  const Case cases[] = {
      {"MyRestored_%04d.jpg", 1, "MyRestored_0001.jpg"},
      {"MyRestored_%04d.jpg", 9999, "MyRestored_9999.jpg"},
      {"MyRestored_%04d.jpg", 10000, "MyRestored_10000.jpg"},
      {"up to %u bytes", 6291456u, "up to 6291456 bytes"},
  };
  for (const Case& c : cases) {
    char buffer[1000];
    ASSERT_TRUE(FormatFixed(buffer, c.format, c.value)) << c.format;
    EXPECT_STREQ(buffer, c.expected);
  }
}

}  // namespace
