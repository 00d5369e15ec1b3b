#pragma once
// The report of the pictures written: CSV (RFC 4180, with a header line) or a
// JSON array of objects, chosen by the file's extension. Each picture's row
// is written as soon as it is known, so a stopped scan leaves a report of
// what it wrote.

#include <string>

#include "tools/carve/picture_record.h"
#include "tools/carve/text_output.h"

enum class ReportFormat { kCsv, kJson };

// The format for a report path by its extension (any case), or false.
bool ReportFormatFor(const NativePath& path, ReportFormat* format);

class PictureReport {
 public:
  // `checked`: the columns of the decoding check follow the others (--decode);
  // `with_duplicates` adds the last column, duplicate_of (--by-date).
  bool Create(const NativePath& path, ReportFormat format, bool checked = false,
              bool with_duplicates = false);
  void Add(const PictureRecord& record);
  bool Finish();
  const TextOutput& output() const { return output_; }

 private:
  TextOutput output_;
  ReportFormat format_ = ReportFormat::kCsv;
  bool with_duplicates_ = false;
  bool empty_ = true;
};
