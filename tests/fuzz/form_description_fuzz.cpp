// Any text as a form description: the reader must never read out of bounds
// or crash (AddressSanitizer watches the exact input), must refuse with one
// "line N: ..." line, and what it accepts must keep its rules and read back
// the same when written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "vcl/form_description.h"

namespace {

// Unlike assert, this still ends the process when NDEBUG is defined, so a broken rule shows up as
// a crash in any build.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Puts a backslash before each quote and backslash, so that neither ends the string early nor is
// taken as an escape when read back: the three characters a"b come out as "a\"b".
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Rebuilds text the parser must accept, one line per object and an indented one per property. A
// set with tokens a and b gives "  name = [a, b]", an empty set "  name = []", and a plain
// property with the number 5 "  name = 5".
std::string Written(const FormDescription& description) {
  std::string text;
  for (const FormObject& object : description.objects) {
    text += object.name + ": " + object.type;
    if (!object.parent.empty()) text += " in " + object.parent;
    text += "\n";
    for (const FormProperty& property : object.properties) {
      text += "  " + property.name + " =" + (property.is_set ? " [" : "");
      for (std::size_t i = 0; i < property.tokens.size(); ++i) {
        const FormToken& token = property.tokens[i];
        // Plain tokens each bring their own leading space, which is why the "=" above is written
        // without one after it.
        text += property.is_set ? (i > 0 ? ", " : "") : " ";
        if (token.kind == FormToken::Kind::kNumber) {
          text += std::to_string(token.number);
        } else if (token.kind == FormToken::Kind::kString) {
          text += Quoted(token.text);
        } else {
          text += token.text;
        }
      }
      text += property.is_set ? "]\n" : "\n";
    }
  }
  return text;
}

// Numbers are compared by value and their text is ignored, because Written prints them from the
// value.
bool SameTokens(const FormProperty& a, const FormProperty& b) {
  if (a.name != b.name || a.is_set != b.is_set || a.tokens.size() != b.tokens.size()) return false;
  for (std::size_t i = 0; i < a.tokens.size(); ++i) {
    const FormToken& x = a.tokens[i];
    const FormToken& y = b.tokens[i];
    if (x.kind != y.kind) return false;
    if (x.kind == FormToken::Kind::kNumber ? x.number != y.number : x.text != y.text) return false;
  }
  return true;
}

void CheckRules(const FormDescription& description) {
  Check(!description.objects.empty());
  Check(description.objects[0].parent.empty());
  std::set<std::string> declared;
  for (const FormObject& object : description.objects) {
    Check(object.name.empty() == false && object.type.empty() == false);
    // Looked up before the object's own name is inserted, so an object cannot be its own parent. A
    // later object without a parent fails too, as empty names are refused above.
    Check(&object == &description.objects[0] || declared.count(object.parent) == 1);
    Check(declared.insert(object.name).second);
    std::set<std::string> names;
    for (const FormProperty& property : object.properties) {
      Check(names.insert(property.name).second);
      Check(property.is_set || !property.tokens.empty());
      // The typed reads take any property without trouble.
      int values[4];
      std::string text;
      bool flag;
      std::vector<std::string> members;
      std::string error;
      // Every getter meets every property, whatever its kind, so most calls may be refusals; the
      // results are ignored and only a crash counts.
      GetInt(object, property.name, values, &error);
      GetInts(object, property.name, 4, values, &error);
      GetString(object, property.name, &text, &error);
      GetIdentifier(object, property.name, &text, &error);
      GetBool(object, property.name, &flag, &error);
      GetSet(object, property.name, &members, &error);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view has no terminating zero, so the reader must go by its length.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FormDescription description;
  std::string error;
  if (!ParseFormDescription(text, &description, &error)) {
    Check(description.objects.empty());
    Check(error.compare(0, 5, "line ") == 0 && error.find('\n') == std::string::npos);
    return 0;
  }
  CheckRules(description);

  FormDescription again;
  Check(ParseFormDescription(Written(description), &again, &error));
  // The counts must match before the loops index both descriptions with the same i and j.
  Check(again.objects.size() == description.objects.size());
  for (std::size_t i = 0; i < again.objects.size(); ++i) {
    const FormObject& a = again.objects[i];
    const FormObject& b = description.objects[i];
    Check(a.name == b.name && a.type == b.type && a.parent == b.parent);
    Check(a.properties.size() == b.properties.size());
    for (std::size_t j = 0; j < a.properties.size(); ++j) {
      Check(SameTokens(a.properties[j], b.properties[j]));
    }
  }
  return 0;
}
