// The style file format: what it accepts, what it refuses and why, and the
// style that ships with the program.
#include "vcl/style_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A distinct colour for every key, so that a key landing in the wrong entry
// shows.
TStyleColor ColourOfKey(std::size_t index) {
  // The colour depends on the index alone, so builders and checks can both compute it. Index 3
  // gives red 0x13, green 0x9D and blue 0x42. The casts keep one byte of each sum; blue is the
  // first to wrap, from index 98 on.
  return StyleColor(static_cast<std::uint8_t>(0x10 + index),
                    static_cast<std::uint8_t>(0xA0 - index),
                    static_cast<std::uint8_t>(0x3C + 2 * index));
}

// Undoes StyleColor: red sits in the lowest byte, so 0x00563412 becomes "#123456". The buffer
// holds '#', six digits and the terminating NUL exactly.
std::string Hex(TStyleColor colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(colour & 0xFF),
                static_cast<unsigned>(colour >> 8 & 0xFF),
                static_cast<unsigned>(colour >> 16 & 0xFF));
  return text;
}

// A complete style; `skip` leaves out the line of that key.
std::string ValidStyle(const std::string& skip = "") {
  std::string text = std::string(kStyleSignature) + "\n";
  if (skip != "name") text += "name = Test Style\n";
  for (std::size_t i = 0; i < kStyleKeyCount; ++i) {
    if (skip == kStyleKeys[i].key) continue;
    text += std::string(kStyleKeys[i].key) + " = " + Hex(ColourOfKey(i)) + "\n";
  }
  return text;
}

void ExpectValidStylePalette(const TStyleFile& style) {
  EXPECT_EQ(style.name, "Test Style");
  for (std::size_t i = 0; i < kStyleKeyCount; ++i) {
    // `entry` is a pointer to a palette member, so the table that names the keys also selects the
    // field to compare.
    EXPECT_EQ(style.palette.*kStyleKeys[i].entry, ColourOfKey(i)) << kStyleKeys[i].key;
  }
}

// Replaces every occurrence of `from`, which must not be empty. Text without a match comes back
// unchanged, so a misspelt `from` leaves a style as it was.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text. Otherwise turning "\n" into "\r\n" would find its
  // own "\n" again and never end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(StyleFormat, ColoursAreStoredAsWindowsKeepsThem) {
  EXPECT_EQ(StyleColor(0x12, 0x34, 0x56), 0x00563412u);
  TStyleFile style;
  std::string error;
  // Relies on window.background being key 0; with another key there nothing would be replaced and
  // the last check would fail.
  const std::string text = Replaced(ValidStyle(), "window.background = " + Hex(ColourOfKey(0)),
                                    "window.background = #123456");
  ASSERT_TRUE(ParseStyle(text, &style, &error)) << error;
  EXPECT_EQ(style.palette.window_background, 0x00563412u);
}

TEST(StyleFormat, EveryKeyIsItsOwnEntry) {
  // Two keys sharing an entry would leave another entry unset.
  for (std::size_t i = 0; i < kStyleKeyCount; ++i) {
    for (std::size_t j = i + 1; j < kStyleKeyCount; ++j) {
      EXPECT_NE(kStyleKeys[i].entry, kStyleKeys[j].entry)
          << kStyleKeys[i].key << " " << kStyleKeys[j].key;
    }
  }
  // Together with the distinct entries above, equal sizes mean that no colour in the palette lacks
  // a key. A field added without a table row makes the struct larger and fails here.
  EXPECT_EQ(kStyleKeyCount * sizeof(TStyleColor), sizeof(TStylePalette));
}

struct GoodCase {
  std::string text;
  const char* why;
};

TEST(StyleFormat, AcceptsTheWaysAStyleMayBeWritten) {
  std::string reversed = std::string(kStyleSignature) + "\n";
  // The test comes before the decrement, so the body sees kStyleKeyCount - 1 down to 0 and the
  // unsigned index is never used after it wraps.
  for (std::size_t i = kStyleKeyCount; i-- > 0;) {
    reversed += std::string(kStyleKeys[i].key) + " = " + Hex(ColourOfKey(i)) + "\n";
  }
  reversed += "name = Test Style\n";
  std::string lower_case = ValidStyle();
  for (std::size_t i = 0; i < kStyleKeyCount; ++i) {
    std::string hex = Hex(ColourOfKey(i));
    std::string lower = hex;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the colour values are lowered, such as "#139D42" to "#139d42". Keys keep their
    // spelling, because their case matters: 'Button.Face' is refused further down.
    lower_case = Replaced(lower_case, hex, lower);
  }
  std::string no_final_line_end = ValidStyle();
  no_final_line_end.pop_back();

  const GoodCase cases[] = {
      {ValidStyle(), "plain"},
      {Replaced(ValidStyle(), "\n", "\r\n"), "CR LF line ends"},
      {"\xEF\xBB\xBF" + ValidStyle(), "a UTF-8 byte order mark"},
      {Replaced(ValidStyle(), " = ", "\t=   "), "other blanks around '='"},
      {Replaced(ValidStyle(), "\n", "  \n\t"), "blanks at the ends of lines"},
      {Replaced(ValidStyle(), "\n", "\n\n; a comment\n  ; an indented one\n"),
       "comments, blank lines"},
      {no_final_line_end, "no line end after the last line"},
      {lower_case, "lower case hex digits"},
      {reversed, "keys in another order"},
  };
  // Each case starts with a fresh style, so values from an earlier case cannot hide a key that was
  // not read.
  for (const GoodCase& c : cases) {
    TStyleFile style;
    std::string error;
    EXPECT_TRUE(ParseStyle(c.text, &style, &error)) << c.why << ": " << error;
    ExpectValidStylePalette(style);
  }
}

// Only the first '=' separates key from value. The outer blanks go, while the second '=' and the
// inner blanks stay in the name.
TEST(StyleFormat, TheNameIsTheRestOfItsLine) {
  TStyleFile style;
  std::string error;
  ASSERT_TRUE(ParseStyle(Replaced(ValidStyle(), "name = Test Style", "name =  Dusk = Dawn (2)  "),
                         &style, &error))
      << error;
  EXPECT_EQ(style.name, "Dusk = Dawn (2)");
}

struct BadCase {
  // A std::string rather than a C string, because one case carries a NUL byte in both its text and
  // its message.
  std::string text;
  std::string error;  // the whole message
};

TEST(StyleFormat, RefusesWhatIsNotAStyleAndSaysWhy) {
  const std::string signature = std::string(kStyleSignature) + "\n";
  const std::string face = "button.face = " + Hex(ColourOfKey(3));
  // The signature is spelled out here instead of taken from kStyleSignature, so changing the
  // constant alone makes these cases fail.
  const std::string not_a_style = "line 1: not a style: the first line must be 'velmora-style 1'";
  // A complete style fills kStyleKeyCount + 2 lines, so a line added at its end is the next one.
  const std::string appended = "line " + std::to_string(kStyleKeyCount + 3) + ": ";
  auto face_as = [&](const std::string& value) {
    return Replaced(ValidStyle(), face, "button.face = " + value);
  };
  // Errors tied to a line carry its number; a missing name does not. In the NUL case the literal
  // is split because "\0456" would read as the octal escape \045 and a 6, and the length 7 keeps
  // the string from ending at the NUL.
  const BadCase cases[] = {
      {"", not_a_style},
      {"velmora-style 2\n" + ValidStyle().substr(signature.size()), not_a_style},
      {"VELMORA-STYLE 1\n" + ValidStyle().substr(signature.size()), not_a_style},
      {"; a comment first\n" + ValidStyle(), not_a_style},
      {"name = Test Style\n", not_a_style},
      {signature, "the style has no name"},
      {ValidStyle("name"), "the style has no name"},
      {Replaced(ValidStyle(), "name = Test Style", "name Test Style"),
       "line 2: no '=' in this line"},
      {Replaced(ValidStyle(), "name = Test Style", "name ="), "line 2: the name is empty"},
      {Replaced(ValidStyle(), "name = Test Style", "name = Test\x01Style"),
       "line 2: the name holds a control character"},
      {ValidStyle() + "name = Other\n", appended + "the name is given twice"},
      {ValidStyle() + face + "\n", appended + "'button.face' is given twice"},
      {ValidStyle() + "button.shadow = #000000\n", appended + "unknown key 'button.shadow'"},
      {ValidStyle() + "Button.Face = #000000\n", appended + "unknown key 'Button.Face'"},
      {ValidStyle() + " = #000000\n", appended + "unknown key ''"},
      {face_as(""), "line 6: 'button.face' wants a colour #RRGGBB, not ''"},
      {face_as("#12345"), "line 6: 'button.face' wants a colour #RRGGBB, not '#12345'"},
      {face_as("#1234567"), "line 6: 'button.face' wants a colour #RRGGBB, not '#1234567'"},
      {face_as("123456"), "line 6: 'button.face' wants a colour #RRGGBB, not '123456'"},
      {face_as("#12345G"), "line 6: 'button.face' wants a colour #RRGGBB, not '#12345G'"},
      {face_as("#12 456"), "line 6: 'button.face' wants a colour #RRGGBB, not '#12 456'"},
      {face_as("#123456 ; violet"),
       "line 6: 'button.face' wants a colour #RRGGBB, not '#123456 ; violet'"},
      {face_as("0x123456"), "line 6: 'button.face' wants a colour #RRGGBB, not '0x123456'"},
      {face_as(std::string("#12\0"
                           "456",
                           7)),
       "line 6: 'button.face' wants a colour #RRGGBB, not '" +
           std::string("#12\0"
                       "456",
                       7) +
           "'"},
  };
  for (const BadCase& c : cases) {
    // Filled in beforehand to show that a refused text leaves the caller's style alone, even when
    // the fault is on the last line, after all the good values.
    TStyleFile style = {"unchanged", {}};
    style.palette.border = 0x00ABCDEF;
    std::string error;
    EXPECT_FALSE(ParseStyle(c.text, &style, &error)) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(style.name, "unchanged") << c.error;
    EXPECT_EQ(style.palette.border, 0x00ABCDEFu) << c.error;
  }
}

// Leaves out one key at a time. The name is present, so the missing key is the only fault, and the
// message has no line number.
TEST(StyleFormat, EveryKeyMustBeGiven) {
  for (std::size_t i = 0; i < kStyleKeyCount; ++i) {
    TStyleFile style;
    std::string error;
    EXPECT_FALSE(ParseStyle(ValidStyle(kStyleKeys[i].key), &style, &error)) << kStyleKeys[i].key;
    EXPECT_EQ(error, "'" + std::string(kStyleKeys[i].key) + "' is missing");
  }
}

TEST(StyleFormat, TheShippedStyleIsValid) {
  // Binary mode hands the parser the bytes as stored, line ends included. VELMORA_ART_DIR has to
  // be a string literal, since it is joined to the file name at compile time.
  std::ifstream file(VELMORA_ART_DIR "/amethyst-kamri.style", std::ios::binary);
  ASSERT_TRUE(file) << "cannot open " VELMORA_ART_DIR "/amethyst-kamri.style";
  std::ostringstream text;
  text << file.rdbuf();
  TStyleFile style;
  std::string error;
  ASSERT_TRUE(ParseStyle(text.str(), &style, &error)) << error;
  EXPECT_EQ(style.name, "Amethyst Kamri");
}

}  // namespace
