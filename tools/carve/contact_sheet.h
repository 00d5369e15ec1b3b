#pragma once
// The contact sheet: one self-contained HTML page that shows every picture
// written as a thumbnail (the browser scales the recovered file itself) with
// its name, size, dimensions and date beneath, in the order found (or by
// month). No script or style from elsewhere; a picture the browser cannot
// show gets a placeholder. Written as the scan goes, finished at its end.

#include <string>
#include <vector>

#include "tools/carve/picture_record.h"
#include "tools/carve/text_output.h"

class ContactSheet {
 public:
  // `destination` is the pictures' folder; links to them are relative to
  // the page's own folder, so the page opens from there on any system.
  // `by_month` groups the pictures under the month they were taken in
  // (--by-date); the page is then written whole when it is finished.
  bool Create(const NativePath& path, const NativePath& destination, const std::string& image_text,
              bool by_month = false);
  void Add(const PictureRecord& record);
  bool Finish();
  const TextOutput& output() const { return output_; }

 private:
  std::string Figure(const PictureRecord& record) const;
  void WriteMonths();

  TextOutput output_;
  std::string link_prefix_;  // what goes before a file name in a link
  unsigned count_ = 0;
  bool by_month_ = false;
  std::vector<PictureRecord> held_;  // by_month: the pictures, until the page is finished
};

// How a page in `page_folder` (empty: the current folder) links to files in
// `destination`: "" when they are one folder, a relative path ending in '/',
// or a file: URL where no relative path leads there (another drive). Every
// segment percent-encoded UTF-8, ':' too, so no link can begin a scheme.
std::string LinkPrefix(const NativePath& page_folder, const NativePath& destination);
