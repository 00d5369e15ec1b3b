/*
 * Writes one CSV row or JSON object per picture through a TextOutput. FieldsOf turns a record into
 * an ordered list of named fields, and both the CSV header and the entries are built from that
 * list, so a new column is added there alone. Create must come first, then Add for each picture,
 * then Finish, which ends the JSON array and closes the file. A failed write shows only in the
 * result of Finish.
 */
#include "tools/carve/picture_report.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// The columns, in order; a value is absent (an empty CSV field, JSON null)
// where the stream does not say.
struct Field {
  const char* name;
  std::string value;
  bool is_number;
  bool present;
};

std::vector<Field> FieldsOf(const PictureRecord& record, bool with_duplicates) {
  const PictureFacts& facts = record.facts;
  // Presence is passed apart from the value because zero is a real offset but means an unknown
  // width, height or orientation.
  auto number = [](const char* name, std::uint64_t value, bool present) {
    return Field{name, std::to_string(value), true, present};
  };
  auto text = [](const char* name, const std::string& value) {
    return Field{name, value, false, !value.empty()};
  };
  std::vector<Field> fields = {
      text("file", record.file),
      number("offset", record.offset, true),
      number("sector", record.offset / kSectorSize, true),
      number("length", record.length, true),
      number("width", facts.width, facts.width != 0),
      number("height", facts.height, facts.height != 0),
      text("coding", CodingName(facts.coding)),
      text("taken", facts.exif.taken),
      text("make", facts.exif.make),
      text("model", facts.exif.model),
      number("orientation", facts.exif.orientation, facts.exif.orientation != 0),
      number("unreadable", record.unreadable, true),
  };
  if (record.checked) {
    char share[16];
    std::snprintf(share, sizeof share, "%.3f", record.decoded);
    fields.push_back(text("status", record.status));
    fields.push_back(Field{"decoded", share, true, true});
    fields.push_back(text("fragments", record.fragments));
  }
  if (with_duplicates) fields.push_back(text("duplicate_of", record.duplicate_of));
  return fields;
}

// A text a spreadsheet would take for a formula (a camera's make could be
// "=HYPERLINK(...)") gets a leading quote, which keeps it text.
std::string CsvText(const std::string& value) {
  if (value.empty() || std::string("=+-@").find(value[0]) == std::string::npos) return value;
  return "'" + value;
}

// RFC 4180: a field with a comma, a double quote or a line break is quoted,
// its double quotes doubled.
std::string CsvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string JsonString(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control
    // character; as unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

bool ReportFormatFor(const NativePath& path, ReportFormat* format) {
  std::string extension;
  // The last dot of the whole path counts, so "a.b/report" yields "b/report", which matches
  // neither format.
  const std::size_t dot = path.find_last_of('.');
  if (dot == NativePath::npos) return false;
  for (std::size_t i = dot + 1; i < path.size(); ++i) {
    // Tested before the narrowing cast, which could turn a wide character into a plain letter:
    // U+0163 would become 'c'.
    if (static_cast<std::uint32_t>(path[i]) > 0x7F) return false;
    extension.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(path[i]))));
  }
  if (extension == "csv") {
    *format = ReportFormat::kCsv;
  } else if (extension == "json") {
    *format = ReportFormat::kJson;
  } else {
    return false;
  }
  return true;
}

bool PictureReport::Create(const NativePath& path, ReportFormat format, bool checked,
                           bool with_duplicates) {
  format_ = format;
  with_duplicates_ = with_duplicates;
  if (!output_.Create(path)) return false;
  if (format_ == ReportFormat::kCsv) {
    std::string header;
    // A blank record is enough for the header, as FieldsOf lists absent fields too. `checked`
    // decides whether the decoding columns appear, so it has to be set as in the records that
    // follow.
    PictureRecord columns{};
    columns.checked = checked;
    for (const Field& field : FieldsOf(columns, with_duplicates_)) {
      if (!header.empty()) header += ',';
      header += field.name;
    }
    output_.Write(header + "\r\n");
  } else {
    output_.Write("[");
  }
  return true;
}

void PictureReport::Add(const PictureRecord& record) {
  std::string line;
  if (format_ == ReportFormat::kCsv) {
    const std::vector<Field> fields = FieldsOf(record, with_duplicates_);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ',';
      // The comma is already written, so an absent value leaves an empty field and later ones keep
      // their column.
      if (!fields[i].present) continue;
      // The formula quote goes on before the CSV quoting, so it ends up inside the double quotes.
      // Numbers skip it.
      line += CsvField(fields[i].is_number ? fields[i].value : CsvText(fields[i].value));
    }
    line += "\r\n";
  } else {
    // One object a line, so the report reads well and diffs well.
    line = empty_ ? "\n  {" : ",\n  {";
    bool first = true;
    for (const Field& field : FieldsOf(record, with_duplicates_)) {
      if (!first) line += ", ";
      first = false;
      line += JsonString(field.name) + ": ";
      line += !field.present ? "null" : field.is_number ? field.value : JsonString(field.value);
    }
    line += "}";
  }
  // Later JSON objects start with the comma that parts them from the one before, so no comma is
  // left hanging after the last.
  empty_ = false;
  output_.Write(line);
}

bool PictureReport::Finish() {
  // With no pictures this leaves an empty array, still valid JSON.
  if (format_ == ReportFormat::kJson) output_.Write("\n]\n");
  return output_.Finish();
}
