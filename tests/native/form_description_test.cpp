// The form description reader: what good texts parse to, where and why bad
// ones are refused, the typed reads, and the main form's own description.
#include "vcl/form_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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
      // Spacing differs by kind: outside a set each token brings its own blank, while in a set
      // only the members after the first do. An empty set therefore prints as "= []" and a single
      // number as "= num(1)".
      dump += "  " + property.name + " @" + std::to_string(property.line) + " =";
      if (property.is_set) dump += " [";
      for (std::size_t i = 0; i < property.tokens.size(); ++i) {
        const FormToken& token = property.tokens[i];
        if (!property.is_set || i > 0) dump += " ";
        switch (token.kind) {
          case FormToken::Kind::kNumber:
            dump += "num(" + std::to_string(token.number);
            // The spelling is added only where it differs from the value, so 7 prints as num(7)
            // and 007 as num(7 as 007). This shows that the parser keeps both.
            if (token.text != std::to_string(token.number)) dump += " as " + token.text;
            dump += ")";
            break;
          case FormToken::Kind::kString:
            dump += "str(" + token.text + ")";
            break;
          case FormToken::Kind::kIdentifier:
            // Members of a set can only be identifiers, so they are printed bare.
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
    // A failed parse does not end the loop, so the dump is compared as well and the remaining
    // cases still run.
    EXPECT_TRUE(ParseFormDescription(c.text, &description, &error)) << c.why << ": " << error;
    EXPECT_EQ(Dump(description), c.parsed) << c.why;
  }
}

struct BadCase {
  // A view with its own length is needed because one of the texts contains a zero byte, which
  // would end a plain C string early. The sv suffix on the literals keeps the bytes behind it.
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
    // The line must be right at the very start of the error, while the reason may stand anywhere
    // after it, so the table needs only a part of the text.
    EXPECT_EQ(error.compare(0, where.size(), where), 0) << error << " (expected " << where << ")";
    EXPECT_NE(error.find(c.message), std::string::npos)
        << error << " (expected " << c.message << ")";
    // The error has to be a single line even where the refused text has a line break at that
    // place.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // A refusal gives no partial result: objects read before the bad line are dropped too.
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
  // Both objects have an A; the 3 shows that the lookup stays within G and does not find the 1 of
  // F.
  EXPECT_EQ(g->Find("A")->tokens[0].number, 3);
  // B is set on the parent only, and a child does not inherit it.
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
    "  TwoStr = \"x\" \"y\"\n"
    "  Blank = \"\"\n";

// Each read is a bit of its own, so that accepted_by can combine several: kString | kStrings is 4
// + 64 = 68.
enum Read {
  kInt = 1,
  kInts4 = 2,
  kString = 4,
  kIdentifier = 8,
  kBool = 16,
  kSet = 32,
  kStrings = 64
};
// A new read must be added here as well, or the tests that loop over the reads will pass it by.
const Read kAllReads[] = {kInt, kInts4, kString, kIdentifier, kBool, kSet, kStrings};

struct TypedCase {
  const char* property;
  int accepted_by;    // the reads that succeed; every other one fails
  const char* shown;  // what the reads that succeed give, as RunRead shows it
};

// Some values satisfy two reads: true is an identifier as well as a bool, and a single string is
// also a list of one. A set is read only as a set, even [true]. Big and Small lie one past the
// range of int, which the parser accepts as long long but GetInt refuses. Two shows that the
// number of values must match exactly.
const TypedCase kTypedCases[] = {
    {"Num", kInt, "42"},
    {"IntMin", kInt, "-2147483648"},
    {"IntMax", kInt, "2147483647"},
    {"Big", 0, ""},
    {"Small", 0, ""},
    {"Str", kString | kStrings, "x"},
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
    {"TwoStr", kStrings, "x|y"},
    {"Blank", kString | kStrings, ""},
};

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  // The blank goes in only once there is text before it, so the result has none at its start.
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// Runs one read into a variable holding a default, and shows the variable
// afterwards as text.
bool RunRead(Read read, const FormObject& object, const char* name, std::string* shown,
             std::string* error) {
  // The starting values are markers which show whether a read wrote anything. DefaultShown repeats
  // them as text, so the two must be changed together.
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
      // Both functions take the same parameters, so one call serves for either, with the function
      // picked by the kind of read.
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
    case kStrings:
      ok = GetStrings(object, name, &members, error);
      shown->clear();
      // The bar keeps the strings apart where a blank could belong to one of them: "x" and "y"
      // show as x|y.
      for (std::size_t i = 0; i < members.size(); ++i) *shown += (i == 0 ? "" : "|") + members[i];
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
    // A name missing from the description would read as an absent property, which succeeds, so the
    // mistake has to be caught here first.
    ASSERT_NE(object.Find(c.property), nullptr) << c.property;
    const std::string where = "line " + std::to_string(object.Find(c.property)->line) + ": ";
    // Each property is tried with each read, 18 times 7 combinations, so a read that accepts too
    // much is found as surely as one that accepts too little.
    for (Read read : kAllReads) {
      std::string shown;
      // Cleared so that the error of an earlier read cannot satisfy the checks of this one.
      error.clear();
      const bool ok = RunRead(read, object, c.property, &shown, &error);
      const bool accepted = (c.accepted_by & read) != 0;
      EXPECT_EQ(ok, accepted) << c.property << " read " << read;
      if (accepted) {
        EXPECT_EQ(shown, c.shown) << c.property << " read " << read;
      } else {
        // A failed read must leave the variable alone, even where the first values were good, as
        // in FourBig, whose fourth number is out of range.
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
    // Absence is no error: the read succeeds and the caller's default stands. Callers that need a
    // property must therefore check for it themselves.
    EXPECT_TRUE(RunRead(read, description.objects[0], "Absent", &shown, &error)) << read;
    EXPECT_EQ(shown, DefaultShown(read)) << read;
  }
}

TEST(FormDescription, TypedReadErrorsSayWhatWasExpected) {
  FormDescription description;
  std::string error;
  ASSERT_TRUE(ParseFormDescription(kTypedValues, &description, &error)) << error;
  const FormObject& object = description.objects[0];
  // The array can stay unset, because four values where two are wanted are refused and nothing is
  // stored.
  int numbers[2];
  EXPECT_FALSE(GetInts(object, "Four", 2, numbers, &error));
  EXPECT_EQ(error, "line 14: Four of F must be 2 numbers in the range of int");
  // The value is refused before anything is stored, so the place for the result can be null here.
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
  // In a helper a fatal assertion ends only the helper, so the test that called it goes on to its
  // next text.
  ASSERT_TRUE(ParseFormDescription(text, &whole, &error)) << error;
  // The number of the line on which the cut falls, counted from 1. It moves on at the end of the
  // loop, after a line feed has been passed, so right behind a line feed it already names the next
  // line.
  int line = 1;
  bool seen_object = false;
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    // A cut at 0 still gets a block of one byte, but the view over it has length 0, so the parser
    // must not look at that byte.
    std::unique_ptr<char[]> exact(new char[cut == 0 ? 1 : cut]);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut), exact.get());
    FormDescription part;
    const bool ok = ParseFormDescription(std::string_view(exact.get(), cut), &part, &error);
    const bool at_line_end = cut > 0 && text[cut - 1] == '\n';
    // Before the first object, a cut at a line end is still refused for declaring nothing. Only
    // once an object has been read must every later line end give a good text.
    if (!part.objects.empty()) seen_object = true;
    if (at_line_end && seen_object) {
      EXPECT_TRUE(ok) << "cut at " << cut << ": " << error;
      ASSERT_LE(part.objects.size(), whole.objects.size());
      const FormObject& last = part.objects.back();
      // The last object read so far is compared with the one at the same place in the whole text,
      // since its later properties may lie behind the cut.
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

std::string MainFormText() {
  // Opened as binary so that the line ends reach the parser as they are in the file. The path is a
  // macro that the build has to define.
  std::ifstream in(VELMORA_MAIN_FORM, std::ios::binary);
  // A fatal assertion cannot be used in a function that returns a value. If the file cannot be
  // read, the text is empty and the callers' parse then fails.
  EXPECT_TRUE(in) << "cannot read " << VELMORA_MAIN_FORM;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FormDescription, EveryCutOfAGoodTextIsReadSafely) {
  CheckEveryCut(MainFormText());
  // The short text has what a cut can split: CRLF line ends, an escaped quote, a minus sign before
  // its digits and a set.
  CheckEveryCut("# c\r\nF: T\r\n  A = \"x \\\" y\" -12 z\r\n  B = [a, b]\r\nG: U in F\r\n");
}

// The main form's description, read from the source tree.
class MainForm : public ::testing::Test {
 protected:
  // Each test gets a freshly parsed form. If the parse fails here, the test body does not run, so
  // the tests may rely on there being at least one object.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ParseFormDescription(MainFormText(), &form_, &error)) << error;
  }

  const FormObject& Object(const char* name) const {
    const FormObject* object = form_.Find(name);
    EXPECT_NE(object, nullptr) << name;
    // A missing object is reported, and the form itself is returned in its place, so the caller
    // has a valid reference and the test can go on. The first object exists because a text without
    // objects is refused.
    return object != nullptr ? *object : form_.objects[0];
  }

  FormDescription form_;
};

struct Declared {
  const char* name;
  const char* type;
  const char* parent;
};

// Creation order, as the window is built.
const Declared kMainFormObjects[] = {
    {"Velmora", "TVelmora", ""},
    {"PanelAll", "TPanel", "Velmora"},
    {"PageControl1", "TPageControl", "PanelAll"},
    {"TabSheet1", "TTabSheet", "PageControl1"},
    {"PanelSourceDevice", "TPanel", "TabSheet1"},
    {"Labelszam1", "TLabel", "PanelSourceDevice"},
    {"Label2", "TLabel", "PanelSourceDevice"},
    {"SpeedButton1", "TSpeedButton", "PanelSourceDevice"},
    {"Label1", "TLabel", "PanelSourceDevice"},
    {"ComboBoxDevices", "TComboBox", "TabSheet1"},
    {"LabeLlinkTo", "TLabel", "PanelSourceDevice"},
    {"PanelDestDir", "TPanel", "TabSheet1"},
    {"Label5", "TLabel", "PanelDestDir"},
    {"Label6", "TLabel", "PanelDestDir"},
    {"SpeedButton2", "TSpeedButton", "PanelDestDir"},
    {"LabelDestDir", "TLabel", "PanelDestDir"},
    {"PanelDataBack", "TPanel", "TabSheet1"},
    {"Label4", "TLabel", "PanelDataBack"},
    {"Label3", "TLabel", "PanelDataBack"},
    {"SpeedButtonDataBack", "TSpeedButton", "PanelDataBack"},
    {"PanelAbort", "TPanel", "TabSheet1"},
    {"Button1", "TButton", "PanelAbort"},
    {"Panel1", "TPanel", "TabSheet1"},
    {"Image1", "TImage", "Panel1"},
    {"Memo1", "TMemo", "Panel1"},
    {"TabSheet2", "TTabSheet", "PageControl1"},
    {"Panel2", "TPanel", "TabSheet2"},
    {"ToolBar1", "TToolBar", "Panel2"},
    {"ToolButton2", "TToolButton", "ToolBar1"},
    {"ToolButton3", "TToolButton", "ToolBar1"},
    {"RichEdit1", "TRichEdit", "TabSheet2"},
    {"MainMenu1", "TMainMenu", "Velmora"},
    {"exit1", "TMenuItem", "MainMenu1"},
    {"JvComputerInfoEx1", "TJvComputerInfoEx", "Velmora"},
    {"IdThreadComponent1", "TIdThreadComponent", "Velmora"},
};

TEST_F(MainForm, DeclaresEveryObjectInCreationOrderUnderItsParent) {
  // Fatal, because the loop uses one index for both lists and would run past the end of the
  // shorter one.
  ASSERT_EQ(form_.objects.size(), std::size(kMainFormObjects));
  for (std::size_t i = 0; i < form_.objects.size(); ++i) {
    const FormObject& object = form_.objects[i];
    EXPECT_EQ(object.name, kMainFormObjects[i].name) << i;
    EXPECT_EQ(object.type, kMainFormObjects[i].type) << object.name;
    EXPECT_EQ(object.parent, kMainFormObjects[i].parent) << object.name;
    // Up the parents to the form, never round in a circle.
    const FormObject* up = &object;
    // The limit on the steps ends the walk even if the parents formed a circle. The walk would
    // then not stand on the form, and the comparison below would fail.
    for (std::size_t steps = 0; !up->parent.empty() && steps <= form_.objects.size(); ++steps) {
      up = form_.Find(up->parent);
      ASSERT_NE(up, nullptr) << object.name;
    }
    // Compares addresses and not names, which works because the list of objects is not changed
    // during the walk.
    EXPECT_EQ(up, &form_.objects[0]) << object.name;
  }
}

// How each property is read; a name not listed is a mistake in the file.
enum class Kind { kInt, kBounds, kString, kStrings, kIdentifier, kBool, kSet, kFont };
// A property new to the form file has to be entered here, or the test fails on it. Handlers are
// left out, since names that begin with "On" are dealt with before the lookup.
const std::map<std::string, Kind, std::less<>> kPropertyKinds = {
    {"ClientWidth", Kind::kInt},
    {"ClientHeight", Kind::kInt},
    {"TabOrder", Kind::kInt},
    {"ButtonWidth", Kind::kInt},
    {"ButtonHeight", Kind::kInt},
    {"Bounds", Kind::kBounds},
    {"Caption", Kind::kString},
    {"Picture", Kind::kString},
    {"Text", Kind::kString},
    {"Lines", Kind::kStrings},
    {"ShowAccelChar", Kind::kBool},
    {"AutoSize", Kind::kBool},
    {"Stretch", Kind::kBool},
    {"Visible", Kind::kBool},
    {"ReadOnly", Kind::kBool},
    {"List", Kind::kBool},
    {"ShowCaptions", Kind::kBool},
    {"Active", Kind::kBool},
    {"Loop", Kind::kBool},
    {"BorderIcons", Kind::kSet},
    {"BorderStyle", Kind::kIdentifier},
    {"Position", Kind::kIdentifier},
    {"Color", Kind::kIdentifier},
    {"Menu", Kind::kIdentifier},
    {"Align", Kind::kIdentifier},
    {"TabPosition", Kind::kIdentifier},
    {"ActivePage", Kind::kIdentifier},
    {"Style", Kind::kIdentifier},
    {"ScrollBars", Kind::kIdentifier},
    {"Priority", Kind::kIdentifier},
    {"StopMode", Kind::kIdentifier},
    {"Font", Kind::kFont},
};

// Font = "Name" Height Charset Colour Styles...
bool IsFont(const FormProperty& font) {
  const std::vector<FormToken>& t = font.tokens;
  using K = FormToken::Kind;
  // The first four parts are required and the styles after them are optional, so a font of exactly
  // four tokens is complete.
  if (font.is_set || t.size() < 4) return false;
  if (t[0].kind != K::kString || t[0].text.empty()) return false;
  if (t[1].kind != K::kNumber || t[1].number <= 0 || t[1].number > 200) return false;
  const std::string_view suffix = "_CHARSET";
  // The length is compared first, so that the subtraction in the next line cannot go below zero.
  // Asking for more than the suffix also refuses a bare "_CHARSET".
  if (t[2].kind != K::kIdentifier || t[2].text.size() <= suffix.size() ||
      t[2].text.compare(t[2].text.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const bool colour_name = t[3].kind == K::kIdentifier && t[3].text.rfind("cl", 0) == 0;
  // A colour given as a number has to fit in 24 bits: 10485760 is 0xA00000 and passes.
  const bool colour_value = t[3].kind == K::kNumber && t[3].number >= 0 && t[3].number <= 0xFFFFFF;
  if (!colour_name && !colour_value) return false;
  for (std::size_t i = 4; i < t.size(); ++i) {
    const std::string& s = t[i].text;
    if (t[i].kind != K::kIdentifier ||
        (s != "bold" && s != "italic" && s != "underline" && s != "strikeout")) {
      return false;
    }
  }
  return true;
}

TEST_F(MainForm, EveryPropertyIsKnownAndOfItsKind) {
  for (const FormObject& object : form_.objects) {
    for (const FormProperty& property : object.properties) {
      const std::string where = object.name + "." + property.name;
      std::string error;
      // Event names are not limited to a list: any property that begins with "On" is accepted if
      // its value is an identifier. A normal property must therefore not begin that way, or its
      // kind would go unchecked.
      if (property.name.rfind("On", 0) == 0) {  // an event and its handler
        std::string handler;
        EXPECT_TRUE(GetIdentifier(object, property.name, &handler, &error)) << error;
        continue;
      }
      const auto kind = kPropertyKinds.find(property.name);
      // Fatal, because the switch below reads the entry that was found, and the end of the map has
      // none.
      ASSERT_NE(kind, kPropertyKinds.end()) << where << " is no known property";
      int number = 0;
      int bounds[4] = {};
      std::string text;
      bool flag = false;
      std::vector<std::string> members;
      switch (kind->second) {
        case Kind::kInt:
          EXPECT_TRUE(GetInt(object, property.name, &number, &error)) << error;
          // GetInt accepts negative numbers, so the rule that sizes and tab positions start at 0
          // is checked here, as it is for the bounds below.
          EXPECT_GE(number, 0) << where;
          break;
        case Kind::kBounds:
          EXPECT_TRUE(GetInts(object, property.name, 4, bounds, &error)) << error;
          EXPECT_TRUE(bounds[0] >= 0 && bounds[1] >= 0 && bounds[2] >= 0 && bounds[3] >= 0)
              << where;
          break;
        case Kind::kString:
          EXPECT_TRUE(GetString(object, property.name, &text, &error)) << error;
          break;
        case Kind::kStrings:
          EXPECT_TRUE(GetStrings(object, property.name, &members, &error)) << error;
          break;
        case Kind::kIdentifier:
          EXPECT_TRUE(GetIdentifier(object, property.name, &text, &error)) << error;
          break;
        case Kind::kBool:
          EXPECT_TRUE(GetBool(object, property.name, &flag, &error)) << error;
          break;
        case Kind::kSet:
          EXPECT_TRUE(GetSet(object, property.name, &members, &error)) << error;
          break;
        case Kind::kFont:
          EXPECT_TRUE(IsFont(property)) << where;
          break;
      }
    }
  }
}

struct Rect {
  int left, top, width, height;
};

Rect BoundsOf(const FormObject& object) {
  // The -1 values stay if the bounds are absent or cannot be read. They lie outside every client
  // area, so such a control fails the checks on its position.
  Rect r = {-1, -1, -1, -1};
  std::string error;
  int values[4];
  if (object.Find("Bounds") != nullptr && GetInts(object, "Bounds", 4, values, &error)) {
    r = {values[0], values[1], values[2], values[3]};
  }
  return r;
}

// Where a parent's children go: the client size of the form and the pages, a
// panel's inside its one-pixel bevel.
bool ClientAreaOf(const FormObject& parent, Rect* area) {
  int width = -1;
  int height = -1;
  std::string error;
  if (parent.Find("ClientWidth") != nullptr) {
    // If the height is absent, GetInt succeeds and leaves the -1, so the children do not fit and
    // the mistake shows up there.
    GetInt(parent, "ClientWidth", &width, &error);
    GetInt(parent, "ClientHeight", &height, &error);
    *area = {0, 0, width, height};
    return true;
  }
  if (parent.type == "TPanel") {
    // The bevel takes one pixel on each side: a panel of 200 by 100 leaves 198 by 98 for its
    // children, starting at 1, 1 in its own coordinates.
    const Rect bounds = BoundsOf(parent);
    *area = {1, 1, bounds.width - 2, bounds.height - 2};
    return true;
  }
  // For other types no area is known and the caller skips them. The count at the end of the test
  // fails if such a parent has children with bounds.
  return false;
}

TEST_F(MainForm, ControlsFitTheirParentsAndAlignedOnesTileThem) {
  int controls_placed = 0;
  for (const FormObject& parent : form_.objects) {
    Rect area;
    if (!ClientAreaOf(parent, &area)) continue;
    // Starts anew for each parent, as the coordinates of a child are relative to it.
    int next_top = area.top;  // below the alTop children so far
    for (const FormObject& child : form_.objects) {
      if (child.parent != parent.name || child.Find("Bounds") == nullptr) continue;
      ++controls_placed;
      const Rect r = BoundsOf(child);
      // This default stays for a control without Align, which then only has to lie inside its
      // parent.
      std::string align = "alNone";
      std::string error;
      EXPECT_TRUE(GetIdentifier(child, "Align", &align, &error)) << error;
      EXPECT_GE(r.left, area.left) << child.name;
      EXPECT_GE(r.top, area.top) << child.name;
      EXPECT_LE(r.left + r.width, area.left + area.width) << child.name;
      EXPECT_LE(r.top + r.height, area.top + area.height) << child.name;
      // Aligned children must stack without gaps in the order of declaration. In a panel, where
      // the area starts at 1, children of heights 30 and 40 must have their tops at 1 and 31, and
      // the next at 71.
      if (align == "alTop" || align == "alClient") {
        EXPECT_EQ(r.left, area.left) << child.name;
        EXPECT_EQ(r.width, area.width) << child.name;
        EXPECT_EQ(r.top, next_top) << child.name;
        next_top += r.height;
      }
      // The client-aligned child takes what is left, so it has to end at the bottom edge. An alTop
      // child of some height declared after it would be expected below that edge and fail, so it
      // must come last among the aligned ones.
      if (align == "alClient") {
        EXPECT_EQ(next_top, area.top + area.height) << child.name << " does not fill its parent";
      }
    }
  }
  // None is left out because its parent's area is not known.
  const auto with_bounds = std::count_if(form_.objects.begin(), form_.objects.end(),
                                         [](const FormObject& o) { return o.Find("Bounds"); });
  EXPECT_EQ(controls_placed, with_bounds);
}

TEST_F(MainForm, ReferencesNameObjectsOfTheRightType) {
  std::string name;
  std::string error;
  // An absent property would also read as success and leave the name empty. The lookup that
  // follows would then find nothing and report it.
  ASSERT_TRUE(GetIdentifier(form_.objects[0], "Menu", &name, &error)) << error;
  ASSERT_NE(form_.Find(name), nullptr) << name;
  EXPECT_EQ(form_.Find(name)->type, "TMainMenu");

  const FormObject& pages = Object("PageControl1");
  // The variable still holds the name of the menu. If ActivePage were absent that name would stay,
  // and the type check below would fail on it.
  ASSERT_TRUE(GetIdentifier(pages, "ActivePage", &name, &error)) << error;
  ASSERT_NE(form_.Find(name), nullptr) << name;
  EXPECT_EQ(form_.Find(name)->type, "TTabSheet");
  EXPECT_EQ(form_.Find(name)->parent, pages.name);
  EXPECT_EQ(name, "TabSheet1");
}

// The controls below `page` that take the focus, in tab order.
std::vector<std::string> FocusOrder(const FormDescription& form, const std::string& page) {
  std::vector<std::pair<int, std::string>> ordered;
  for (const FormObject& object : form.objects) {
    // Walks up from the object until it meets the page. The form has an empty parent, which no
    // object is named, so for controls elsewhere the walk ends with null.
    const FormObject* up = &object;
    while (up != nullptr && up->name != page) up = form.Find(up->parent);
    if (up == nullptr || object.Find("TabOrder") == nullptr) continue;
    int order = -1;
    std::string error;
    EXPECT_TRUE(GetInt(object, "TabOrder", &order, &error)) << error;
    // The order stands first in the pair, so the sort goes by it and uses the name only where two
    // orders are equal.
    ordered.emplace_back(order, object.name);
  }
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i > 0) {
      // After the sort equal orders are neighbours, so comparing each with the one before finds
      // them all. Controls in different panels of a page are put into one sequence here, so their
      // numbers must differ across the whole page.
      EXPECT_NE(ordered[i].first, ordered[i - 1].first) << "tab order shared";
    }
    names.push_back(ordered[i].second);
  }
  return names;
}

TEST_F(MainForm, FocusMovesThroughEachPageInOrder) {
  // Memo1 and Button1 sit inside panels of the page, so the expected list also shows that controls
  // further down are found.
  EXPECT_EQ(FocusOrder(form_, "TabSheet1"),
            std::vector<std::string>({"ComboBoxDevices", "Memo1", "Button1"}));
  EXPECT_EQ(FocusOrder(form_, "TabSheet2"), std::vector<std::string>({"RichEdit1"}));
}

TEST_F(MainForm, TextsWithQuotesAndBlanksReadAsTheyShow) {
  std::string text;
  std::string error;
  ASSERT_TRUE(GetString(Object("Label2"), "Caption", &text, &error)) << error;
  // The text is compared character by character: the two blanks before "please" and the one at the
  // end belong to it, and the quotes are escaped in the form file.
  EXPECT_EQ(text,
            "Before recover lost data, press the \"Reload\" button and  please select the disk "
            "which the partition was lost. ");
  ASSERT_TRUE(GetString(Object("Label3"), "Caption", &text, &error)) << error;
  EXPECT_EQ(text, "Press the \"start image recovery\" button");
  ASSERT_TRUE(GetString(Object("Velmora"), "Caption", &text, &error)) << error;
  EXPECT_EQ(text, "Velmora 1.0.2");
}

TEST_F(MainForm, TheInformationPageStartsWithThreeLines) {
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(GetStrings(Object("RichEdit1"), "Lines", &lines, &error)) << error;
  // The empty string in the middle is a line of its own, so the list must keep it and not drop it.
  // The wording and the blank at the end are expected exactly as they are shown.
  EXPECT_EQ(lines, std::vector<std::string>({
                       "Recover deleted images from usb pen drive, memory stick, digital camera "
                       "and from other remowable disk!",
                       "",
                       "Now it's more easely with the Velmora software. This software works very "
                       "safety! ",
                   }));
}

}  // namespace
