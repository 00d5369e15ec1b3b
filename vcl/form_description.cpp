/*
 * Reads a line-based text description of a form into a flat list of objects and their properties,
 * and hands out typed values from it. An unindented line declares an object; an indented one sets
 * a property of the object declared last. Values stay as tokens until a Get function checks their
 * kind and range for its caller. Failures travel as false plus a message with the line number, and
 * the first one ends the parse and empties the result. An absent property is no failure: the
 * caller's value stays, so defaults are set beforehand.
 */
#include "vcl/form_description.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

namespace {

// These tests cover ASCII alone and do not depend on the locale. Unlike the C library's, they also
// accept a negative char, which bytes from 0x80 up can be.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || IsDigit(c); }

bool Fail(int line, const std::string& what, std::string* error) {
  if (error != nullptr) *error = "line " + std::to_string(line) + ": " + what;
  return false;
}

// How a character the reader did not expect is named in a message.
std::string Shown(char c) {
  // Without the cast, a byte such as 0xC3 could be negative and would print as more than two hex
  // digits.
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  if (byte == ' ') return "a space";
  if (byte == '\t') return "a tab";
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return std::string("byte ") + hex;
}

// Length of the UTF-8 sequence at the start of `text`, or 0 if it is not a
// well-formed one (overlong forms, surrogates and values past U+10FFFF are
// not).
std::size_t Utf8SequenceLength(std::string_view text) {
  // Precondition: text is not empty, because the first byte is read before any test of the size.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out: they could only encode values below 0x80, which take one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 A0 80 is U+0800, the first value that needs three bytes; a lower second byte would be an
    // overlong form.
    if (lead == 0xE0) low = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 90 80 80 is U+10000, the first value that needs four bytes.
    if (lead == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last value there is.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Has to come before the reads below: a sequence cut off by the end of the line would otherwise
  // be read past its end.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  // Only the second byte has special bounds; the later ones take the full range. For C3 A9 the
  // length is 2 and this loop does not run.
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Every line is well-formed UTF-8 and has no control character but the tab,
// whatever kind of line it is.
bool CheckCharacters(std::string_view line, int number, std::string* error) {
  // The index moves by whole sequences, so it stands on a first byte each time round.
  for (std::size_t i = 0; i < line.size();) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      return Fail(number, "control character " + Shown(line[i]), error);
    }
    const std::size_t length = Utf8SequenceLength(line.substr(i));
    if (length == 0) return Fail(number, "not UTF-8 (" + Shown(line[i]) + ")", error);
    i += length;
  }
  return true;
}

// A position in one line.
class Cursor {
 public:
  // Keeps a view, not a copy. The line must outlive the cursor and the identifiers taken from it.
  explicit Cursor(std::string_view line) : line_(line) {}

  bool AtEnd() const { return pos_ >= line_.size(); }
  // A null character stands for the end of the line. It cannot be mistaken for content, since
  // CheckCharacters refuses that byte beforehand.
  char Peek() const { return AtEnd() ? '\0' : line_[pos_]; }
  // Does not check for the end; callers advance only over a character they have seen.
  void Advance() { ++pos_; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(line_[pos_])) ++pos_;
  }
  // The identifier here, or empty when there is none.
  std::string_view Identifier() {
    // Without an identifier here the position stays, so the caller can still name the offending
    // character.
    const std::size_t start = pos_;
    if (!AtEnd() && IsIdentifierStart(line_[pos_])) {
      while (!AtEnd() && IsIdentifierChar(line_[pos_])) ++pos_;
    }
    return line_.substr(start, pos_ - start);
  }
  // The position is limited to the size because substr throws when it starts beyond the end.
  std::string_view Rest() const { return line_.substr(pos_ < line_.size() ? pos_ : line_.size()); }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

// What follows a token outside a set: a blank or the end of the line.
bool EndOfToken(const Cursor& cursor, const char* what, int line, std::string* error) {
  // This is what rejects 12abc: the number ends at a, and the message names that character.
  if (cursor.AtEnd() || IsBlank(cursor.Peek())) return true;
  return Fail(line,
              std::string("expected a blank after ") + what + ", found " + Shown(cursor.Peek()),
              error);
}

// Expects the cursor on a digit or a minus sign. Digits are gathered without the sign, so that the
// whole range of long long, down to LLONG_MIN, can be read without overflow.
bool ReadNumber(Cursor& cursor, int line, FormToken* token, std::string* error) {
  const std::string_view start = cursor.Rest();
  const bool negative = cursor.Peek() == '-';
  if (negative) cursor.Advance();
  if (!IsDigit(cursor.Peek())) return Fail(line, "expected digits after '-'", error);
  // The magnitude, up to the most the sign allows: LLONG_MIN has one more.
  const unsigned long long limit =
      negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  unsigned long long magnitude = 0;
  std::size_t length = negative ? 1 : 0;
  while (IsDigit(cursor.Peek())) {
    const unsigned digit = static_cast<unsigned>(cursor.Peek() - '0');
    // Tests magnitude * 10 + digit against the limit without computing it, as that could overflow.
    // At 922337203685477580, a next digit 7 gives (limit - 7) / 10 = 922337203685477580 and
    // passes; an 8 gives 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) {
      // Runs over the remaining digits so that the message quotes the whole number.
      while (IsDigit(cursor.Peek())) {
        cursor.Advance();
        ++length;
      }
      return Fail(line, "number " + std::string(start.substr(0, length)) + " is too large", error);
    }
    magnitude = magnitude * 10 + digit;
    cursor.Advance();
    ++length;
  }
  token->kind = FormToken::Kind::kNumber;
  token->text = std::string(start.substr(0, length));
  if (!negative) {
    // The text keeps the spelling, so 007 has the number 7 and the text 007.
    token->number = static_cast<long long>(magnitude);
  } else if (magnitude == limit) {
    // This magnitude is one more than LLONG_MAX, so it cannot be converted to long long first and
    // then negated.
    token->number = LLONG_MIN;
  } else {
    token->number = -static_cast<long long>(magnitude);
  }
  return EndOfToken(cursor, "a number", line, error);
}

// Adds to token->text, so the token must come in empty, as ReadValue's fresh one does.
bool ReadString(Cursor& cursor, int line, FormToken* token, std::string* error) {
  cursor.Advance();  // the opening quote
  token->kind = FormToken::Kind::kString;
  while (true) {
    if (cursor.AtEnd()) return Fail(line, "unterminated string", error);
    const char c = cursor.Peek();
    cursor.Advance();
    if (c == '"') break;
    // CheckCharacters lets tabs through because they serve as blanks between tokens; inside a
    // string they are refused here.
    if (c == '\t') return Fail(line, "a tab in a string", error);
    if (c == '\\') {
      const char escaped = cursor.Peek();
      // At the end of the line Peek gives a null character, which lands in this branch too; AtEnd
      // then tells a lone backslash from a wrong escape.
      if (escaped != '"' && escaped != '\\') {
        if (cursor.AtEnd()) return Fail(line, "unterminated string", error);
        return Fail(line,
                    "unknown escape \\" + std::string(1, escaped) +
                        " in a string (only \\\" and \\\\ are escapes)",
                    error);
      }
      cursor.Advance();
      token->text += escaped;
    } else {
      // Bytes are copied one at a time, yet UTF-8 stays whole: no byte of a longer sequence equals
      // a quote or a backslash.
      token->text += c;
    }
  }
  return EndOfToken(cursor, "a string", line, error);
}

bool ReadSet(Cursor& cursor, int line, FormProperty* property, std::string* error) {
  cursor.Advance();  // the opening bracket
  property->is_set = true;
  // Holds views into the line just to find duplicates; the tokens get their own copies. Names that
  // differ in case are different members.
  std::set<std::string_view> members;
  cursor.SkipBlanks();
  // An empty set is valid: no tokens, but is_set is true, which sets it apart from a property that
  // is absent.
  if (cursor.Peek() == ']') {
    cursor.Advance();
  } else {
    while (true) {
      if (cursor.AtEnd()) return Fail(line, "unterminated set", error);
      const std::string_view member = cursor.Identifier();
      // Also catches a comma before the bracket: in [a,] the reader expects a member after the
      // comma and finds the bracket.
      if (member.empty()) {
        return Fail(line, "expected an identifier in the set, found " + Shown(cursor.Peek()),
                    error);
      }
      if (!members.insert(member).second) {
        return Fail(line, std::string(member) + " is in the set twice", error);
      }
      property->tokens.push_back({FormToken::Kind::kIdentifier, std::string(member), 0});
      cursor.SkipBlanks();
      if (cursor.AtEnd()) return Fail(line, "unterminated set", error);
      const char c = cursor.Peek();
      cursor.Advance();
      if (c == ']') break;
      if (c != ',') return Fail(line, "expected ',' or ']' in the set, found " + Shown(c), error);
      cursor.SkipBlanks();
    }
  }
  cursor.SkipBlanks();
  if (!cursor.AtEnd()) return Fail(line, "a set must be the whole value", error);
  return true;
}

// The value after '=': the cursor is at its first character.
bool ReadValue(Cursor& cursor, int line, FormProperty* property, std::string* error) {
  // A name with nothing after the equals sign is an error, so a property that is not a set has at
  // least one token.
  if (cursor.AtEnd()) return Fail(line, property->name + " has no value", error);
  if (cursor.Peek() == '[') return ReadSet(cursor, line, property, error);
  // Each round takes one token or fails, and a token must end at a blank or the end of the line.
  // The value 10 20 "x" gives two numbers and a string.
  while (!cursor.AtEnd()) {
    FormToken token;
    const char c = cursor.Peek();
    if (c == '-' || IsDigit(c)) {
      if (!ReadNumber(cursor, line, &token, error)) return false;
    } else if (c == '"') {
      if (!ReadString(cursor, line, &token, error)) return false;
    } else if (IsIdentifierStart(c)) {
      token.kind = FormToken::Kind::kIdentifier;
      token.text = std::string(cursor.Identifier());
      if (!EndOfToken(cursor, "an identifier", line, error)) return false;
    } else if (c == '[') {
      // Reached only for a bracket after other tokens; one at the start went to ReadSet.
      return Fail(line, "a set must be the whole value", error);
    } else {
      return Fail(line, "unexpected " + Shown(c) + " in the value of " + property->name, error);
    }
    property->tokens.push_back(std::move(token));
    cursor.SkipBlanks();
  }
  return true;
}

// Reads a description line by line, checking as it goes.
class Reader {
 public:
  // Borrows both pointers. The error pointer may be null, the output may not.
  explicit Reader(FormDescription* out, std::string* error) : out_(out), error_(error) {}

  bool Line(std::string_view line, int number) {
    if (!CheckCharacters(line, number, error_)) return false;
    Cursor cursor(line);
    cursor.SkipBlanks();
    // A # starts a comment only as the first character after blanks. Behind a value or a
    // declaration it is an error, and in a string it is plain text.
    if (cursor.AtEnd() || cursor.Peek() == '#') return true;
    // The line has a first character here, since empty lines have already returned. The depth of
    // the indentation has no meaning; nesting comes from the parent's name alone.
    if (IsBlank(line[0])) return Property(cursor, number);
    return Header(cursor, number);
  }

  // Catches text that held nothing but blank lines and comments, which no single line could
  // report.
  bool Finish(int last_line) {
    if (out_->objects.empty()) return Fail(last_line, "the description declares no object", error_);
    return true;
  }

 private:
  // Takes 'Name: Type' or 'Name: Type in Parent'. For 'Ok: TButton in Box' the object gets the
  // name Ok, the type TButton and the parent Box. Nothing is stored until all checks have passed.
  bool Header(Cursor& cursor, int line) {
    FormObject object;
    object.line = line;
    object.name = std::string(cursor.Identifier());
    if (object.name.empty()) {
      return Fail(line, "expected an object 'Name: Type', found " + Shown(cursor.Peek()), error_);
    }
    cursor.SkipBlanks();
    // A separate message for a likely slip: a property that begins in the first column looks like
    // a header here.
    if (cursor.Peek() == '=') {
      return Fail(line, "property " + object.name + " is not indented below an object", error_);
    }
    if (cursor.Peek() != ':') {
      return Fail(line, "expected ':' and a type after " + object.name, error_);
    }
    cursor.Advance();
    cursor.SkipBlanks();
    object.type = std::string(cursor.Identifier());
    if (object.type.empty()) return Fail(line, "expected the type of " + object.name, error_);
    cursor.SkipBlanks();
    if (!cursor.AtEnd()) {
      if (cursor.Identifier() != "in") {
        return Fail(line, "expected 'in Parent' after the type of " + object.name, error_);
      }
      cursor.SkipBlanks();
      object.parent = std::string(cursor.Identifier());
      if (object.parent.empty()) {
        return Fail(line, "expected the parent of " + object.name + " after 'in'", error_);
      }
      cursor.SkipBlanks();
      if (!cursor.AtEnd()) {
        return Fail(line, "unexpected " + Shown(cursor.Peek()) + " after the parent", error_);
      }
    }

    // Names are unique in the whole description and not just under one parent, because objects are
    // found by name alone.
    const auto earlier = object_lines_.find(object.name);
    if (earlier != object_lines_.end()) {
      return Fail(line,
                  "object " + object.name + " is already declared on line " +
                      std::to_string(earlier->second),
                  error_);
    }
    // Together with the next test this gives exactly one root: the first object has no parent and
    // every later one has.
    if (out_->objects.empty() && !object.parent.empty()) {
      return Fail(line, "the first object " + object.name + " is the form and cannot have a parent",
                  error_);
    }
    if (!out_->objects.empty() && object.parent.empty()) {
      return Fail(
          line,
          object.name + " needs a parent: '" + object.name + ": " + object.type + " in Parent'",
          error_);
    }
    // Parents come before their children in the list, so a user can create objects in order and no
    // cycle can arise. An object cannot be its own parent either, as its name is recorded only
    // below.
    if (!object.parent.empty() && object_lines_.count(object.parent) == 0) {
      return Fail(line, "parent " + object.parent + " of " + object.name + " is not declared above",
                  error_);
    }
    // Before the move into the list, which takes the name out of the local object.
    object_lines_.emplace(object.name, line);
    // Duplicate properties count per object, so the record starts afresh with each one.
    property_lines_.clear();
    out_->objects.push_back(std::move(object));
    return true;
  }

  bool Property(Cursor& cursor, int line) {
    if (out_->objects.empty()) return Fail(line, "a property before the first object", error_);
    // Stays valid to the end of the method, because no object is added meanwhile.
    FormObject& object = out_->objects.back();
    FormProperty property;
    property.line = line;
    property.name = std::string(cursor.Identifier());
    if (property.name.empty()) {
      return Fail(line, "expected a property 'Name = value', found " + Shown(cursor.Peek()),
                  error_);
    }
    cursor.SkipBlanks();
    if (cursor.Peek() != '=') return Fail(line, "expected '=' after " + property.name, error_);
    cursor.Advance();
    cursor.SkipBlanks();
    if (!ReadValue(cursor, line, &property, error_)) return false;

    // Checked after the value is read, so a line that is both malformed and a repeat is reported
    // as malformed.
    const auto earlier = property_lines_.find(property.name);
    if (earlier != property_lines_.end()) {
      return Fail(line,
                  property.name + " of " + object.name + " is already set on line " +
                      std::to_string(earlier->second),
                  error_);
    }
    property_lines_.emplace(property.name, line);
    object.properties.push_back(std::move(property));
    return true;
  }

  FormDescription* out_;
  std::string* error_;
  std::map<std::string, int, std::less<>> object_lines_;
  std::map<std::string, int, std::less<>> property_lines_;  // of the last object
};

// The property `name` of `object` when it is set; `*found` tells whether it is.
// Fails with a message naming the property and object when `fits` says no.
template <typename Fits>
bool Typed(const FormObject& object, std::string_view name, const char* expected, Fits fits,
           const FormProperty** found, std::string* error) {
  *found = object.Find(name);
  // An absent property succeeds with *found null. Callers must test it before use, and so leave
  // their value alone.
  if (*found == nullptr || fits(**found)) return true;
  return Fail((*found)->line, std::string(name) + " of " + object.name + " must be " + expected,
              error);
}

// The is_set test matters: the set [true] also holds a single identifier, but is not one.
bool IsOne(const FormProperty& property, FormToken::Kind kind) {
  return !property.is_set && property.tokens.size() == 1 && property.tokens[0].kind == kind;
}

// Numbers are kept as long long, so 2147483648 parses and is refused here. The later casts to int
// thus keep the value.
bool FitsInt(const FormToken& token) {
  return token.kind == FormToken::Kind::kNumber && token.number >= INT_MIN &&
         token.number <= INT_MAX;
}

// One string or one identifier, by its text.
bool GetOneText(const FormObject& object, std::string_view name, FormToken::Kind kind,
                const char* expected, std::string* value, std::string* error) {
  const FormProperty* property;
  const auto fits = [kind](const FormProperty& p) { return IsOne(p, kind); };
  if (!Typed(object, name, expected, fits, &property, error)) return false;
  // An absent property leaves the caller's text as it was.
  if (property != nullptr) *value = property->tokens[0].text;
  return true;
}

}  // namespace

// The parser refuses repeated names, so the first match is the only one. The pointer is valid
// while the list of properties is unchanged.
const FormProperty* FormObject::Find(std::string_view property_name) const {
  for (const FormProperty& property : properties) {
    if (property.name == property_name) return &property;
  }
  return nullptr;
}

// Case counts in the comparison, and the pointer lasts only as long as the list of objects is
// unchanged.
const FormObject* FormDescription::Find(std::string_view object_name) const {
  for (const FormObject& object : objects) {
    if (object.name == object_name) return &object;
  }
  return nullptr;
}

bool ParseFormDescription(std::string_view text, FormDescription* out, std::string* error) {
  *out = FormDescription();
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Left in place, the mark would make the first line fail, as it is neither a blank nor the start
  // of an identifier.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  Reader reader(out, error);
  int number = 0;
  bool ok = true;
  while (ok && !text.empty()) {
    // Stops before the line counter could overflow.
    if (number == INT_MAX) {
      ok = Fail(number, "too many lines", error);
      break;
    }
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline; the view then becomes empty and the loop ends. A newline
    // at the very end does not add an empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Takes off one carriage return, for Windows line ends. A further one stays and is refused as
    // a control character.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ok = reader.Line(line, number);
  }
  if (ok) ok = reader.Finish(number == 0 ? 1 : number);
  // A caller never sees a half-read description.
  if (!ok) *out = FormDescription();
  return ok;
}

bool GetInt(const FormObject& object, std::string_view name, int* value, std::string* error) {
  const FormProperty* property;
  const auto fits = [](const FormProperty& p) {
    return IsOne(p, FormToken::Kind::kNumber) && FitsInt(p.tokens[0]);
  };
  if (!Typed(object, name, "one number in the range of int", fits, &property, error)) return false;
  if (property != nullptr) *value = static_cast<int>(property->tokens[0].number);
  return true;
}

// Values must have room for count numbers. They are written only after the number of tokens and
// the range of each have been checked, so a failure leaves the array as it was.
bool GetInts(const FormObject& object, std::string_view name, int count, int* values,
             std::string* error) {
  const FormProperty* property;
  const std::string expected = std::to_string(count) + " numbers in the range of int";
  const auto fits = [count](const FormProperty& p) {
    // A negative count is taken as 0; converted as it is, it would become a huge unsigned number.
    if (p.is_set || p.tokens.size() != static_cast<std::size_t>(count < 0 ? 0 : count)) {
      return false;
    }
    for (const FormToken& token : p.tokens) {
      if (!FitsInt(token)) return false;
    }
    return true;
  };
  if (!Typed(object, name, expected.c_str(), fits, &property, error)) return false;
  if (property == nullptr) return true;
  for (std::size_t i = 0; i < property->tokens.size(); ++i) {
    values[i] = static_cast<int>(property->tokens[i].number);
  }
  return true;
}

bool GetString(const FormObject& object, std::string_view name, std::string* value,
               std::string* error) {
  return GetOneText(object, name, FormToken::Kind::kString, "one string", value, error);
}

bool GetStrings(const FormObject& object, std::string_view name, std::vector<std::string>* values,
                std::string* error) {
  const FormProperty* property;
  const auto fits = [](const FormProperty& p) {
    // A set is refused first; a single string is accepted as a list of one.
    if (p.is_set || p.tokens.empty()) return false;
    for (const FormToken& token : p.tokens) {
      if (token.kind != FormToken::Kind::kString) return false;
    }
    return true;
  };
  if (!Typed(object, name, "one or more strings", fits, &property, error)) return false;
  if (property == nullptr) return true;
  // The strings replace the caller's list and are not added to it. An absent property or a failure
  // returns earlier and keeps the list.
  values->clear();
  for (const FormToken& token : property->tokens) values->push_back(token.text);
  return true;
}

bool GetIdentifier(const FormObject& object, std::string_view name, std::string* value,
                   std::string* error) {
  return GetOneText(object, name, FormToken::Kind::kIdentifier, "one identifier", value, error);
}

bool GetBool(const FormObject& object, std::string_view name, bool* value, std::string* error) {
  const FormProperty* property;
  // Only these two spellings count: True, 1 and a quoted "true" are all refused with the line of
  // the property.
  const auto fits = [](const FormProperty& p) {
    return IsOne(p, FormToken::Kind::kIdentifier) &&
           (p.tokens[0].text == "true" || p.tokens[0].text == "false");
  };
  if (!Typed(object, name, "true or false", fits, &property, error)) return false;
  if (property != nullptr) *value = property->tokens[0].text == "true";
  return true;
}

bool GetSet(const FormObject& object, std::string_view name, std::vector<std::string>* members,
            std::string* error) {
  const FormProperty* property;
  const auto fits = [](const FormProperty& p) { return p.is_set; };
  if (!Typed(object, name, "a set [a, b]", fits, &property, error)) return false;
  if (property == nullptr) return true;
  // The set [] therefore clears the caller's defaults, while leaving the property out keeps them.
  members->clear();
  for (const FormToken& token : property->tokens) members->push_back(token.text);
  return true;
}
