/*
 * Turns the text of a style into a name and a palette, all or nothing. ParseStyle cuts line after
 * line off the front of its view, splits each at the "=" and looks the key up in kStyleKeys, whose
 * member pointer says where the colour goes. The values gather in a local result that reaches the
 * caller only after the last check. Lines, keys and values are views into the caller's text and
 * are copied where a string has to last. Errors leave through Fail, so a false comes with a
 * message.
 */
#include "vcl/style_format.h"

#include <utility>
#include <vector>

// A palette entry needs a row here to be read at all: without one it would stay 0, which is black,
// and no error would tell. The order only decides which missing key is reported first.
const TStyleKey kStyleKeys[] = {
    {"window.background", &TStylePalette::window_background},
    {"panel.background", &TStylePalette::panel_background},
    {"border", &TStylePalette::border},
    {"button.face", &TStylePalette::button_face},
    {"button.hot", &TStylePalette::button_hot},
    {"button.pressed", &TStylePalette::button_pressed},
    {"button.text", &TStylePalette::button_text},
    {"disabled.face", &TStylePalette::disabled_face},
    {"disabled.text", &TStylePalette::disabled_text},
    {"label.text", &TStylePalette::label_text},
    {"memo.background", &TStylePalette::memo_background},
    {"memo.text", &TStylePalette::memo_text},
    {"list.background", &TStylePalette::list_background},
    {"list.text", &TStylePalette::list_text},
    {"tab.active", &TStylePalette::tab_active},
    {"tab.inactive", &TStylePalette::tab_inactive},
    {"tab.text", &TStylePalette::tab_text},
    {"selection.background", &TStylePalette::selection_background},
    {"selection.text", &TStylePalette::selection_text},
};
const std::size_t kStyleKeyCount = sizeof kStyleKeys / sizeof kStyleKeys[0];

const char kStyleSignature[] = "velmora-style 1";

namespace {

const char kNameKey[] = "name";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The -1 cannot be mistaken for a digit, whose values are 0 to 15.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RRGGBB" to a colour; false for anything else.
bool ParseColor(std::string_view text, TStyleColor* color) {
  // The length is checked first, since the loop below reads the fixed positions 1 to 6.
  if (text.size() != 7 || text[0] != '#') return false;
  int channels[3];
  for (int i = 0; i < 3; ++i) {
    // For "#3B2A4F" the passes read "3B", "2A" and "4F": 3 * 16 + 11 = 59, then 42 and 79.
    const int high = HexDigit(text[1 + 2 * i]);
    const int low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    channels[i] = high * 16 + low;
  }
  *color =
      StyleColor(static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
                 static_cast<std::uint8_t>(channels[2]));
  return true;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Cuts the next line off *text, without its line end (LF or CR LF).
std::string_view NextLine(std::string_view* text) {
  const std::size_t end = text->find('\n');
  std::string_view line = text->substr(0, end);
  // A last line without a line end uses up the whole text, and an empty text is what ends the loop
  // in ParseStyle.
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The result is false every time, so that a caller can report and leave in one return statement.
bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

bool FailAt(std::string* error, int line, const std::string& message) {
  return Fail(error, "line " + std::to_string(line) + ": " + message);
}

}  // namespace

bool ParseStyle(std::string_view text, TStyleFile* style, std::string* error) {
  const std::string_view bom = "\xEF\xBB\xBF";
  // substr stops at the end of the text, so one shorter than the mark just fails to match.
  if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());

  int number = 1;
  if (Trimmed(NextLine(&text)) != kStyleSignature) {
    return FailAt(error, number,
                  "not a style: the first line must be '" + std::string(kStyleSignature) + "'");
  }

  TStyleFile result = {};
  bool has_name = false;
  // One flag for each row of kStyleKeys. The colour itself cannot show that it was set, because 0
  // is a valid black.
  std::vector<bool> has_key(kStyleKeyCount, false);
  while (!text.empty()) {
    ++number;
    const std::string_view line = Trimmed(NextLine(&text));
    // A ";" counts only at the front of a line; further on it is part of the value.
    if (line.empty() || line.front() == ';') continue;

    // Only the first "=" splits, so "name = a=b" gives the name "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return FailAt(error, number, "no '=' in this line");
    const std::string_view key = Trimmed(line.substr(0, equals));
    const std::string_view value = Trimmed(line.substr(equals + 1));
    const std::string quoted_key = "'" + std::string(key) + "'";

    if (key == kNameKey) {
      if (has_name) return FailAt(error, number, "the name is given twice");
      if (value.empty()) return FailAt(error, number, "the name is empty");
      // Trimming took blanks and tabs off the ends only, so a tab inside the name is still refused
      // here.
      if (HasControlCharacter(value)) {
        return FailAt(error, number, "the name holds a control character");
      }
      result.name = std::string(value);
      has_name = true;
      continue;
    }

    std::size_t index = 0;
    while (index < kStyleKeyCount && key != kStyleKeys[index].key) ++index;
    if (index == kStyleKeyCount) return FailAt(error, number, "unknown key " + quoted_key);
    if (has_key[index]) return FailAt(error, number, quoted_key + " is given twice");
    if (!ParseColor(value, &(result.palette.*kStyleKeys[index].entry))) {
      return FailAt(error, number,
                    quoted_key + " wants a colour #RRGGBB, not '" + std::string(value) + "'");
    }
    has_key[index] = true;
  }

  // Keys may come in any order, so what is missing is known only after the last line, and the
  // message has no line number.
  if (!has_name) return Fail(error, "the style has no name");
  for (std::size_t i = 0; i < kStyleKeyCount; ++i) {
    if (!has_key[i]) return Fail(error, "'" + std::string(kStyleKeys[i].key) + "' is missing");
  }
  *style = std::move(result);
  return true;
}
