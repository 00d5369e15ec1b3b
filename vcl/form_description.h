#pragma once
// The form description: a window's objects and their settings as text, kept
// beside the form's unit, compiled into the program as a resource and read
// when the form is created. Portable C++, no Windows header.
//
// The text is UTF-8 (a leading byte order mark is skipped), with LF or CRLF
// line ends. It is a list of object blocks in creation order:
//
//   # The main window.
//   Velmora: TVelmora
//     Caption = "Velmora 1.0.2"
//     BorderIcons = [biSystemMenu, biMinimize]
//
//   PanelAll: TPanel in Velmora
//     Bounds = 0 0 765 419
//     Align = alClient
//
// Each line is one of:
//   blank     spaces and tabs only; ignored.
//   comment   '#' is the first character that is not a space or tab; ignored.
//             There are no comments at the end of other lines.
//   header    starts in the first column. `Name: Type` for the first object,
//             which is the form itself; `Name: Type in Parent` for every
//             other object, where Parent is an object declared above it.
//   property  starts with a space or a tab: `Name = value`. It belongs to the
//             object of the nearest header above.
//
// Names, types and parents are identifiers: [A-Za-z_][A-Za-z0-9_]*. No two
// objects share a name, and no object sets a property twice.
//
// A value is either one set or one or more tokens separated by blanks:
//   number      a decimal integer, optionally negative: 765, -11
//   string      "..." on one line; \" and \\ are the only escapes; UTF-8 is
//               kept as it is; no tabs or other control characters
//   identifier  alClient, true, FormCreate
//   set         [a, b]: identifiers separated by commas, each at most once,
//               possibly none: []. A set is the whole value.
//
// What a property means, and which properties a type has, is up to the code
// that builds the window; this file only reads the text and checks its form.

#include <string>
#include <string_view>
#include <vector>

struct FormToken {
  enum class Kind { kNumber, kString, kIdentifier };
  Kind kind = Kind::kIdentifier;
  // The string's content with its escapes resolved, the identifier, or the
  // number as it is written.
  std::string text;
  long long number = 0;  // for kNumber
};

struct FormProperty {
  std::string name;
  // The value's tokens; for a set, its members (all identifiers).
  std::vector<FormToken> tokens;
  bool is_set = false;
  int line = 0;
};

struct FormObject {
  std::string name;
  std::string type;
  std::string parent;  // empty for the first object, the form
  int line = 0;
  std::vector<FormProperty> properties;  // in file order

  // nullptr if the object does not set the property.
  const FormProperty* Find(std::string_view property_name) const;
};

struct FormDescription {
  // In file order, which is creation order; objects[0] is the form. Every
  // other object's parent comes before it.
  std::vector<FormObject> objects;

  // nullptr if there is no object of that name.
  const FormObject* Find(std::string_view object_name) const;
};

// Reads a whole description. On bad input returns false, leaves *out empty and
// sets *error (when not null) to one line "line N: what is wrong".
bool ParseFormDescription(std::string_view text, FormDescription* out, std::string* error);

// Typed reads of one property of an object, for the code that builds the
// window. A property the object does not set leaves *value as it is (the
// caller's default) and the result is true. A property of another kind or
// out of range gives false and an error "line N: Name of Object ...": they
// never guess.

// One number in the range of int.
bool GetInt(const FormObject& object, std::string_view name, int* value, std::string* error);
// Exactly `count` numbers in the range of int, as in `Bounds = 0 0 765 419`.
bool GetInts(const FormObject& object, std::string_view name, int count, int* values,
             std::string* error);
// One string.
bool GetString(const FormObject& object, std::string_view name, std::string* value,
               std::string* error);
// One or more strings, as in `Lines = "first" "" "third"`.
bool GetStrings(const FormObject& object, std::string_view name, std::vector<std::string>* values,
                std::string* error);
// One identifier.
bool GetIdentifier(const FormObject& object, std::string_view name, std::string* value,
                   std::string* error);
// The identifier true or false.
bool GetBool(const FormObject& object, std::string_view name, bool* value, std::string* error);
// A set's members in the order written.
bool GetSet(const FormObject& object, std::string_view name, std::vector<std::string>* members,
            std::string* error);
