// The form description reader: what good texts parse to, where and why bad
// ones are refused, and the typed reads.
#include "vcl/form_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

// A description as text, one line per object and property, each with its
// line number: `Name: Type in Parent @N` and `  Name @N = num(1) str(x) id(y)`
// or `  Name @N = [a b]`.
std::string Dump(const FormDescription& description) {
  std::string dump;
  for (const FormObject& object : description.objects) {
    dump += object.name + ": " + object.type;
    if (!object.parent.empty()) dump += " in " + object.parent;
    dump += " @" + std::to_string(object.line) + "\n";
    for (const FormProperty& property : object.properties) {
      dump += "  " + property.name + " @" + std::to_string(property.line) + " =";
      if (property.is_set) dump += " [";
      for (std::size_t i = 0; i < property.tokens.size(); ++i) {
        const FormToken& token = property.tokens[i];
        if (!property.is_set || i > 0) dump += " ";
        switch (token.kind) {
          case FormToken::Kind::kNumber:
            dump += "num(" + std::to_string(token.number);
            if (token.text != std::to_string(token.number)) dump += " as " + token.text;
            dump += ")";
            break;
          case FormToken::Kind::kString:
            dump += "str(" + token.text + ")";
            break;
          case FormToken::Kind::kIdentifier:
            dump += property.is_set ? token.text : "id(" + token.text + ")";
            break;
        }
      }
      if (property.is_set) dump += "]";
      dump += "\n";
    }
  }
  return dump;
}

struct GoodCase {
  std::string_view text;
  const char* parsed;  // as Dump writes it
  const char* why;
};

const GoodCase kGoodCases[] = {
    {"F: T\n", "F: T @1\n", "the form alone"},
    {"F: T", "F: T @1\n", "no line end after the last line"},
    {"F: T\n  A = 1 -2 0 -0 007\n",
     "F: T @1\n  A @2 = num(1) num(-2) num(0) num(0 as -0) num(7 as 007)\n",
     "numbers, kept as written too"},
    {"F: T\n  A = 9223372036854775807 -9223372036854775808\n",
     "F: T @1\n  A @2 = num(9223372036854775807) num(-9223372036854775808)\n",
     "the extremes of long long"},
    {"F: T\n  S = \"\" \"a b\" \"say \\\"hi\\\"\" \"back\\\\slash\" \"\\\\\\\"\"\n",
     "F: T @1\n  S @2 = str() str(a b) str(say \"hi\") str(back\\slash) str(\\\")\n",
     "strings: empty, blanks inside, both escapes"},
    {"F: T\n  S = \"[a, b] = c # d\" \"'\"\n", "F: T @1\n  S @2 = str([a, b] = c # d) str(')\n",
     "a string holds what would be syntax outside it"},
    {"F: T\n  S = \"\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91 \xE2\x82\xAC \xF0\x9F\x98\x80\"\n",
     "F: T @1\n  S @2 = str(\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91 \xE2\x82\xAC \xF0\x9F\x98\x80)\n",
     "UTF-8 of two, three and four bytes kept as is"},
    {"F: T\n  I = alClient _x x_1 true\n",
     "F: T @1\n  I @2 = id(alClient) id(_x) id(x_1) id(true)\n", "identifiers"},
    {"F: T\n  Font = \"Tahoma\" 16 DEFAULT_CHARSET 10485760 bold\n",
     "F: T @1\n  Font @2 = str(Tahoma) num(16) id(DEFAULT_CHARSET) num(10485760) id(bold)\n",
     "tokens of all kinds in one value"},
    {"F: T\n  E = []\n  B = [biSystemMenu, biMinimize]\n  C = [ a ,b ]  \n  D = [a]\n  G = [ ]\n",
     "F: T @1\n  E @2 = []\n  B @3 = [biSystemMenu biMinimize]\n  C @4 = [a b]\n  D @5 = [a]\n"
     "  G @6 = []\n",
     "sets, empty and with blanks anywhere"},
    {"# top\n\nF: T\n  # indented comment\n   \n  A = 1\n#x\nG: U in F\n\t# tab comment\n",
     "F: T @3\n  A @6 = num(1)\nG: U in F @8\n", "comments and blank lines skipped, lines counted"},
    {"F: T\r\n  A = \"x\"\r\n\r\nG: U in F\r\n  B = [a]\r\n",
     "F: T @1\n  A @2 = str(x)\nG: U in F @4\n  B @5 = [a]\n", "CRLF line ends"},
    {"F: T\r\n  A = 1\n\r\nG: U in F", "F: T @1\n  A @2 = num(1)\nG: U in F @4\n",
     "mixed line ends"},
    {"\xEF\xBB\xBF"
     "F: T\n",
     "F: T @1\n", "a byte order mark skipped"},
    {"F:\tT\n\tA\t=\t1\t2\t\nG :U  in  F \n  B=x\n",
     "F: T @1\n  A @2 = num(1) num(2)\nG: U in F @3\n  B @4 = id(x)\n",
     "tabs and blanks around ':', 'in' and '='; none needed around '='"},
    {"F: T\nA: P in F\nB: P in A\nC: P in B\nD: P in F\n",
     "F: T @1\nA: P in F @2\nB: P in A @3\nC: P in B @4\nD: P in F @5\n", "parents at any depth"},
    {"F: T\n  A = 1\nG: U in F\n  A = 2\n",
     "F: T @1\n  A @2 = num(1)\nG: U in F @3\n  A @4 = num(2)\n",
     "the same property in two objects"},
    {"F: in\nin: in in F\n  in = in\n", "F: in @1\nin: in in F @2\n  in @3 = id(in)\n",
     "'in' as a type, a name and a value"},
};

TEST(FormDescription, GoodTextsParseToTheirObjectsAndTokens) {
  for (const GoodCase& c : kGoodCases) {
    FormDescription description;
    std::string error;
    EXPECT_TRUE(ParseFormDescription(c.text, &description, &error)) << c.why << ": " << error;
    EXPECT_EQ(Dump(description), c.parsed) << c.why;
  }
}

struct BadCase {
  std::string_view text;
  int line;
  const char* message;  // a part of the error after "line N: "
};

const BadCase kBadCases[] = {
    // Objects and their order.
    {""sv, 1, "declares no object"},
    {"# only a comment\n\n"sv, 2, "declares no object"},
    {"  A = 1\nF: T\n"sv, 1, "a property before the first object"},
    {"# c\n\n  A = 1\n"sv, 3, "a property before the first object"},
    {"F: T\nA = 1\n"sv, 2, "property A is not indented"},
    {"F: T in G\n"sv, 1, "the first object F is the form and cannot have a parent"},
    {"F: T\nG: U\n"sv, 2, "G needs a parent"},
    {"F: T\nG: U in H\n"sv, 2, "parent H of G is not declared above"},
    {"F: T\nG: U in G\n"sv, 2, "parent G of G is not declared above"},
    {"F: T\nG: U in F\nH: U in J\nJ: U in F\n"sv, 3, "parent J of H is not declared above"},
    {"F: T\nG: U in F\nH: U in F\nG: V in F\n"sv, 4, "object G is already declared on line 2"},
    {"F: T\nF: T in F\n"sv, 2, "object F is already declared on line 1"},
    {"F: T\n  A = 1\n  B = 2\n  A = [x]\n"sv, 4, "A of F is already set on line 2"},
    // Headers.
    {"F\n"sv, 1, "expected ':' and a type after F"},
    {"F: T\nG in F\n"sv, 2, "expected ':' and a type after G"},
    {"F:\n"sv, 1, "expected the type of F"},
    {"F: 1\n"sv, 1, "expected the type of F"},
    {"F: T extra\n"sv, 1, "expected 'in Parent' after the type of F"},
    {"F: T\nG: U inF\n"sv, 2, "expected 'in Parent' after the type of G"},
    {"F: T\nG: U in\n"sv, 2, "expected the parent of G after 'in'"},
    {"F: T\nG: U in F G\n"sv, 2, "unexpected 'G' after the parent"},
    {"1F: T\n"sv, 1, "expected an object 'Name: Type', found '1'"},
    {"F: T\n\"G\": U in F\n"sv, 2, "expected an object 'Name: Type', found '\"'"},
    // Properties.
    {"F: T\n  A\n"sv, 2, "expected '=' after A"},
    {"F: T\n  A 1\n"sv, 2, "expected '=' after A"},
    {"F: T\n  A =\n"sv, 2, "A has no value"},
    {"F: T\n  A =  \t\n"sv, 2, "A has no value"},
    {"F: T\n  = 1\n"sv, 2, "expected a property 'Name = value', found '='"},
    {"F: T\n  A = x # note\n"sv, 2, "unexpected '#' in the value of A"},
    {"F: T\n  A = 'x'\n"sv, 2, "unexpected ''' in the value of A"},
    {"F: T\n  A = x, y\n"sv, 2, "expected a blank after an identifier, found ','"},
    // Strings.
    {"F: T\n  A = \"abc\n"sv, 2, "unterminated string"},
    {"F: T\n  A = \"abc\\\"\n"sv, 2, "unterminated string"},
    {"F: T\n  A = \"abc\\\n"sv, 2, "unterminated string"},
    {"F: T\n  A = \"ab\nc\"\n"sv, 2, "unterminated string"},
    {"F: T\n  A = \"a\\nb\"\n"sv, 2, "unknown escape \\n"},
    {"F: T\n  A = \"a\\'b\"\n"sv, 2, "unknown escape \\'"},
    {"F: T\n  A = \"a\tb\"\n"sv, 2, "a tab in a string"},
    {"F: T\n  A = \"a\"b\n"sv, 2, "expected a blank after a string, found 'b'"},
    {"F: T\n  A = \"a\"\"b\"\n"sv, 2, "expected a blank after a string"},
    // Numbers.
    {"F: T\n  A = 12px\n"sv, 2, "expected a blank after a number, found 'p'"},
    {"F: T\n  A = 1-2\n"sv, 2, "expected a blank after a number, found '-'"},
    {"F: T\n  A = -\n"sv, 2, "expected digits after '-'"},
    {"F: T\n  A = - 5\n"sv, 2, "expected digits after '-'"},
    {"F: T\n  A = --5\n"sv, 2, "expected digits after '-'"},
    {"F: T\n  A = 9223372036854775808\n"sv, 2, "number 9223372036854775808 is too large"},
    {"F: T\n  A = -9223372036854775809 1\n"sv, 2, "number -9223372036854775809 is too large"},
    {"F: T\n  A = 123456789012345678901234567890\n"sv, 2, "is too large"},
    // Sets.
    {"F: T\n  A = [a, b\n"sv, 2, "unterminated set"},
    {"F: T\n  A = [\n"sv, 2, "unterminated set"},
    {"F: T\n  A = [a,\n"sv, 2, "unterminated set"},
    {"F: T\n  A = [a, ]\n"sv, 2, "expected an identifier in the set, found ']'"},
    {"F: T\n  A = [, a]\n"sv, 2, "expected an identifier in the set, found ','"},
    {"F: T\n  A = [a b]\n"sv, 2, "expected ',' or ']' in the set, found 'b'"},
    {"F: T\n  A = [a; b]\n"sv, 2, "expected ',' or ']' in the set, found ';'"},
    {"F: T\n  A = [1]\n"sv, 2, "expected an identifier in the set, found '1'"},
    {"F: T\n  A = [\"a\"]\n"sv, 2, "expected an identifier in the set"},
    {"F: T\n  A = [[a]]\n"sv, 2, "expected an identifier in the set, found '['"},
    {"F: T\n  A = [a, b, a]\n"sv, 2, "a is in the set twice"},
    {"F: T\n  A = [a] b\n"sv, 2, "a set must be the whole value"},
    {"F: T\n  A = [a][b]\n"sv, 2, "a set must be the whole value"},
    {"F: T\n  A = b [a]\n"sv, 2, "a set must be the whole value"},
    // Characters.
    {"F: T\r\r\n"sv, 1, "control character byte 0x0D"},
    {"F: T\n  A = \"a\rb\"\n"sv, 2, "control character byte 0x0D"},
    {"F: T\n  A = \"a\0b\"\n"sv, 2, "control character byte 0x00"},
    {"F: T\n# a \x1B comment\n"sv, 2, "control character byte 0x1B"},
    {"F: T\n  A = \"\x7F\"\n"sv, 2, "control character byte 0x7F"},
    {"F: T\n  A = \"\xC3\"\n"sv, 2, "not UTF-8 (byte 0xC3)"},
    {"F: T\n  A = \"\xC0\xAF\"\n"sv, 2, "not UTF-8 (byte 0xC0)"},
    {"F: T\n  A = \"\xE0\x80\xAF\"\n"sv, 2, "not UTF-8 (byte 0xE0)"},
    {"F: T\n  A = \"\xED\xA0\x80\"\n"sv, 2, "not UTF-8 (byte 0xED)"},
    {"F: T\n  A = \"\xF4\x90\x80\x80\"\n"sv, 2, "not UTF-8 (byte 0xF4)"},
    {"F: T\n  A = \"\xF0\x9F\x98\"\n"sv, 2, "not UTF-8 (byte 0xF0)"},
    {"F: T\n  A = \"\x80\"\n"sv, 2, "not UTF-8 (byte 0x80)"},
    {"F: T\n# \xFF\n"sv, 2, "not UTF-8 (byte 0xFF)"},
    {"F: T\n  A = \xC3\xA9\n"sv, 2, "unexpected byte 0xC3 in the value of A"},
    {"F: T\n\xEF\xBB\xBFG: U in F\n"sv, 2, "expected an object 'Name: Type', found byte 0xEF"},
    // Line numbers after comments, blank lines and CRLF.
    {"# c\r\n\r\nF: T\r\n  # d\r\n  A = [\r\n"sv, 5, "unterminated set"},
};

TEST(FormDescription, BadTextsAreRefusedWithTheirLineAndReason) {
  for (const BadCase& c : kBadCases) {
    FormDescription description;
    std::string error;
    EXPECT_FALSE(ParseFormDescription(c.text, &description, &error)) << c.message;
    const std::string where = "line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.compare(0, where.size(), where), 0) << error << " (expected " << where << ")";
    EXPECT_NE(error.find(c.message), std::string::npos)
        << error << " (expected " << c.message << ")";
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(description.objects.empty()) << c.message;
  }
}

TEST(FormDescription, RefusedTextLeavesNoObjectsOfAnEarlierParse) {
  FormDescription description;
  std::string error;
  ASSERT_TRUE(ParseFormDescription("F: T\nG: U in F\n", &description, &error)) << error;
  EXPECT_FALSE(ParseFormDescription("F: T\nG: U in H\n", &description, &error));
  EXPECT_TRUE(description.objects.empty());
  EXPECT_FALSE(ParseFormDescription("F: T\n  A =\n", &description, nullptr));  // no error wanted
}

TEST(FormDescription, FindLooksUpObjectsAndProperties) {
  FormDescription description;
  std::string error;
  ASSERT_TRUE(
      ParseFormDescription("F: T\n  A = 1\n  B = 2\nG: U in F\n  A = 3\n", &description, &error))
      << error;
  const FormObject* g = description.Find("G");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->type, "U");
  ASSERT_NE(g->Find("A"), nullptr);
  EXPECT_EQ(g->Find("A")->tokens[0].number, 3);
  EXPECT_EQ(g->Find("B"), nullptr);
  EXPECT_EQ(description.Find("F")->Find("B")->line, 3);
  EXPECT_EQ(description.Find("H"), nullptr);
  EXPECT_EQ(description.Find("f"), nullptr);  // names are case-sensitive
}

// The typed reads against one object holding values of every kind.
const char kTypedValues[] =
    "F: T\n"
    "  Num = 42\n"
    "  IntMin = -2147483648\n"
    "  IntMax = 2147483647\n"
    "  Big = 2147483648\n"
    "  Small = -2147483649\n"
    "  Str = \"x\"\n"
    "  Id = alClient\n"
    "  Yes = true\n"
    "  No = false\n"
    "  Set = [a, b]\n"
    "  Empty = []\n"
    "  One = [true]\n"
    "  Four = 1 -2 3 4\n"
    "  FourBig = 1 2 3 2147483648\n"
    "  Two = 1 2\n"
    "  Mixed = 1 \"2\" 3 4\n"
    "  TwoStr = \"x\" \"y\"\n";

enum Read { kInt = 1, kInts4 = 2, kString = 4, kIdentifier = 8, kBool = 16, kSet = 32 };
const Read kAllReads[] = {kInt, kInts4, kString, kIdentifier, kBool, kSet};

struct TypedCase {
  const char* property;
  int accepted_by;    // the reads that succeed; every other one fails
  const char* shown;  // what the reads that succeed give, as RunRead shows it
};

const TypedCase kTypedCases[] = {
    {"Num", kInt, "42"},
    {"IntMin", kInt, "-2147483648"},
    {"IntMax", kInt, "2147483647"},
    {"Big", 0, ""},
    {"Small", 0, ""},
    {"Str", kString, "x"},
    {"Id", kIdentifier, "alClient"},
    {"Yes", kIdentifier | kBool, "true"},
    {"No", kIdentifier | kBool, "false"},
    {"Set", kSet, "a b"},
    {"Empty", kSet, ""},
    {"One", kSet, "true"},
    {"Four", kInts4, "1 -2 3 4"},
    {"FourBig", 0, ""},
    {"Two", 0, ""},
    {"Mixed", 0, ""},
    {"TwoStr", 0, ""},
};

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// Runs one read into a variable holding a default, and shows the variable
// afterwards as text.
bool RunRead(Read read, const FormObject& object, const char* name, std::string* shown,
             std::string* error) {
  int number = -99;
  int numbers[4] = {-99, -99, -99, -99};
  std::string text = "default";
  bool flag = true;
  std::vector<std::string> members = {"default"};
  bool ok = false;
  switch (read) {
    case kInt:
      ok = GetInt(object, name, &number, error);
      *shown = std::to_string(number);
      break;
    case kInts4:
      ok = GetInts(object, name, 4, numbers, error);
      *shown = Joined({std::to_string(numbers[0]), std::to_string(numbers[1]),
                       std::to_string(numbers[2]), std::to_string(numbers[3])});
      break;
    case kString:
    case kIdentifier:
      ok = (read == kString ? GetString : GetIdentifier)(object, name, &text, error);
      *shown = text;
      break;
    case kBool:
      ok = GetBool(object, name, &flag, error);
      *shown = flag ? "true" : "false";
      break;
    case kSet:
      ok = GetSet(object, name, &members, error);
      *shown = Joined(members);
      break;
  }
  return ok;
}

// What RunRead shows when the read leaves the variable alone.
std::string DefaultShown(Read read) {
  switch (read) {
    case kInt:
      return "-99";
    case kInts4:
      return "-99 -99 -99 -99";
    case kBool:
      return "true";
    default:
      return "default";
  }
}

TEST(FormDescription, TypedReadsAcceptTheirKindOnlyAndLeaveTheValueOnFailure) {
  FormDescription description;
  std::string error;
  ASSERT_TRUE(ParseFormDescription(kTypedValues, &description, &error)) << error;
  const FormObject& object = description.objects[0];
  for (const TypedCase& c : kTypedCases) {
    ASSERT_NE(object.Find(c.property), nullptr) << c.property;
    const std::string where = "line " + std::to_string(object.Find(c.property)->line) + ": ";
    for (Read read : kAllReads) {
      std::string shown;
      error.clear();
      const bool ok = RunRead(read, object, c.property, &shown, &error);
      const bool accepted = (c.accepted_by & read) != 0;
      EXPECT_EQ(ok, accepted) << c.property << " read " << read;
      if (accepted) {
        EXPECT_EQ(shown, c.shown) << c.property << " read " << read;
      } else {
        EXPECT_EQ(shown, DefaultShown(read)) << c.property << " read " << read;
        EXPECT_EQ(error.compare(0, where.size(), where), 0) << error;
        EXPECT_NE(error.find(std::string(c.property) + " of F must be "), std::string::npos)
            << error;
      }
    }
  }
}

TEST(FormDescription, TypedReadsOfAnAbsentPropertyKeepTheDefault) {
  FormDescription description;
  std::string error;
  ASSERT_TRUE(ParseFormDescription(kTypedValues, &description, &error)) << error;
  for (Read read : kAllReads) {
    std::string shown;
    EXPECT_TRUE(RunRead(read, description.objects[0], "Absent", &shown, &error)) << read;
    EXPECT_EQ(shown, DefaultShown(read)) << read;
  }
}

TEST(FormDescription, TypedReadErrorsSayWhatWasExpected) {
  FormDescription description;
  std::string error;
  ASSERT_TRUE(ParseFormDescription(kTypedValues, &description, &error)) << error;
  const FormObject& object = description.objects[0];
  int numbers[2];
  EXPECT_FALSE(GetInts(object, "Four", 2, numbers, &error));
  EXPECT_EQ(error, "line 14: Four of F must be 2 numbers in the range of int");
  EXPECT_FALSE(GetBool(object, "Id", nullptr, &error));
  EXPECT_EQ(error, "line 8: Id of F must be true or false");
  EXPECT_FALSE(GetSet(object, "Id", nullptr, &error));
  EXPECT_EQ(error, "line 8: Id of F must be a set [a, b]");
}

// Any text cut off anywhere, in a heap block of exactly its size (the address
// sanitizer catches a read past it): a cut at a line end leaves a good
// description of the objects so far; any other cut parses or is refused on the
// line it falls in.
void CheckEveryCut(const std::string& text) {
  FormDescription whole;
  std::string error;
  ASSERT_TRUE(ParseFormDescription(text, &whole, &error)) << error;
  int line = 1;
  bool seen_object = false;
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::unique_ptr<char[]> exact(new char[cut == 0 ? 1 : cut]);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut), exact.get());
    FormDescription part;
    const bool ok = ParseFormDescription(std::string_view(exact.get(), cut), &part, &error);
    const bool at_line_end = cut > 0 && text[cut - 1] == '\n';
    if (!part.objects.empty()) seen_object = true;
    if (at_line_end && seen_object) {
      EXPECT_TRUE(ok) << "cut at " << cut << ": " << error;
      ASSERT_LE(part.objects.size(), whole.objects.size());
      const FormObject& last = part.objects.back();
      const FormObject& same = whole.objects[part.objects.size() - 1];
      EXPECT_EQ(last.name, same.name);
      const auto read_so_far =
          std::count_if(same.properties.begin(), same.properties.end(),
                        [line](const FormProperty& p) { return p.line < line; });
      EXPECT_EQ(last.properties.size(), static_cast<std::size_t>(read_so_far)) << "cut at " << cut;
    } else if (!ok) {
      // The line the text ends in, or the last whole one.
      const std::string where = "line " + std::to_string(at_line_end ? line - 1 : line) + ": ";
      EXPECT_EQ(error.compare(0, where.size(), where), 0) << "cut at " << cut << ": " << error;
    }
    if (cut < text.size() && text[cut] == '\n') ++line;
  }
}

TEST(FormDescription, EveryCutOfAGoodTextIsReadSafely) {
  CheckEveryCut("# c\r\nF: T\r\n  A = \"x \\\" y\" -12 z\r\n  B = [a, b]\r\nG: U in F\r\n");
}

}  // namespace
