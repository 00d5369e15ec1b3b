#include "tools/carve/contact_sheet.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "tools/carve/dated_names.h"

namespace fs = std::filesystem;

namespace {

const char kPageStart[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Recovered pictures</title>
<style>
body { font-family: sans-serif; margin: 16px; background: #f3f1f6; color: #222; }
h1 { font-size: 20px; margin: 0 0 4px; }
.source, .count { color: #555; margin: 0 0 16px; font-size: 14px; }
.count { margin-top: 16px; }
.sheet { display: flex; flex-wrap: wrap; gap: 12px; }
figure { margin: 0; width: 200px; padding: 6px; background: #fff; border: 1px solid #ccc; border-radius: 4px; }
.frame { display: flex; align-items: center; justify-content: center; width: 200px; height: 150px; background: #e6e3ea; text-decoration: none; }
.frame img { max-width: 200px; max-height: 150px; }
.placeholder { display: none; width: 100%; height: 100%; align-items: center; justify-content: center; text-align: center; box-sizing: border-box; padding: 12px; border: 2px dashed #a33; color: #a33; font-size: 13px; }
figure.unreadable img { display: none; }
figure.unreadable .placeholder { display: flex; }
figcaption { font-size: 12px; line-height: 1.45; margin-top: 6px; overflow-wrap: anywhere; }
)";

// The rest of the page's start, after the style.
const char kPageStartEnd[] = R"(</style>
</head>
<body>
<h1>Recovered pictures</h1>
)";

// The month headings of a page grouped by month.
const char kMonthStyle[] = "h2 { font-size: 16px; margin: 20px 0 8px; }\n";

// A picture that fails to load swaps its image for the placeholder.
const char kOnError[] = "this.closest('figure').className='unreadable'";

std::string Html(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Percent-encodes all but the unreserved characters and '/': a ':' left as it
// is would let a folder named "javascript:x" begin a scheme.
std::string UrlPath(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

// A file: URL's path; a drive letter keeps its colon ("/D:/found").
std::string FileUrlPath(const std::string& utf8) {
  const bool drive = utf8.size() >= 2 && utf8[1] == ':' &&
                     ((utf8[0] >= 'A' && utf8[0] <= 'Z') || (utf8[0] >= 'a' && utf8[0] <= 'z'));
  std::string url = drive ? utf8.substr(0, 2) + UrlPath(utf8.substr(2)) : UrlPath(utf8);
  if (url.empty() || url.front() != '/') url.insert(0, "/");
  return url;
}

std::string FileSize(std::uint32_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
  }
  return text;
}

std::string Dimensions(const PictureFacts& facts) {
  if (facts.width == 0 || facts.height == 0) return "size unknown";
  return std::to_string(facts.width) + " &times; " + std::to_string(facts.height);
}

std::string Taken(const ExifFacts& exif) {
  if (exif.taken.empty()) return "no date";
  std::string shown = exif.taken;
  shown[10] = ' ';  // YYYY-MM-DD HH:MM:SS reads better than the T form
  return shown;
}

// Absolute and normal; on Windows with the drive letter in upper case, since
// "c:" and "C:" are one drive but not one root to std::filesystem.
fs::path Comparable(const NativePath& path) {
  std::error_code error;
  NativePath absolute = fs::absolute(fs::path(path), error).lexically_normal().native();
  if (absolute.size() >= 2 && absolute[1] == ':' && absolute[0] >= 'a' && absolute[0] <= 'z') {
    absolute[0] = static_cast<PathChar>(absolute[0] - 'a' + 'A');
  }
  return fs::path(absolute);
}

}  // namespace

std::string LinkPrefix(const NativePath& page_folder, const NativePath& destination) {
  // A page named without a folder lies in the current one.
  const fs::path folder = Comparable(page_folder.empty() ? NativePath(1, '.') : page_folder);
  const fs::path pictures = Comparable(destination);
  const fs::path relative = pictures.lexically_relative(folder);
  if (relative.empty()) {  // no relative path: another drive
    std::string url = FileUrlPath(pictures.generic_u8string());
    if (url.back() != '/') url += '/';
    return "file://" + url;
  }
  if (relative == ".") return "";
  std::string prefix = UrlPath(relative.generic_u8string());
  if (prefix.back() != '/') prefix += '/';
  return prefix;
}

bool ContactSheet::Create(const NativePath& path, const NativePath& destination,
                          const std::string& image_text, bool by_month) {
  if (!output_.Create(path)) return false;
  by_month_ = by_month;
  link_prefix_ = LinkPrefix(fs::path(path).parent_path().native(), destination);
  output_.Write(kPageStart);
  if (by_month_) output_.Write(kMonthStyle);
  output_.Write(kPageStartEnd);
  output_.Write("<p class=\"source\">Found by velmora-carve in " + Html(image_text) + "</p>\n");
  if (!by_month_) output_.Write("<div class=\"sheet\">\n");
  return true;
}

// Joined and partial pictures say so under their picture: the user should
// know which were put together and which show only part of the photo.
static std::string CheckNote(const PictureRecord& record) {
  if (record.status == "joined") {
    return "<br><b class=\"joined\" style=\"color:#236\">Joined from pieces found apart</b>";
  }
  if (record.status == "partial") {
    char text[120];
    std::snprintf(text, sizeof text,
                  "<br><b class=\"partial\" style=\"color:#a33\">Partial: only %.0f %% of it "
                  "was intact</b>",
                  record.decoded * 100);
    return text;
  }
  return "";
}

void ContactSheet::Add(const PictureRecord& record) {
  ++count_;
  if (by_month_) {
    held_.push_back(record);
  } else {
    output_.Write(Figure(record));
  }
}

std::string ContactSheet::Figure(const PictureRecord& record) const {
  const std::string name = Html(record.file);
  const std::string link = Html(link_prefix_ + UrlPath(record.file));
  std::string figure = "<figure>\n";
  figure += "<a class=\"frame\" href=\"" + link + "\"><img src=\"" + link +
            "\" loading=\"lazy\" alt=\"" + name + "\" onerror=\"" + kOnError + "\">";
  figure +=
      "<span class=\"placeholder\">This picture cannot be shown: it is damaged or "
      "incomplete</span></a>\n";
  figure += "<figcaption><b>" + name + "</b><br>" + FileSize(record.length) + "<br>" +
            Dimensions(record.facts) + "<br>" + Taken(record.facts.exif) + CheckNote(record) +
            "</figcaption>\n";
  figure += "</figure>\n";
  return figure;
}

// Months in the order of the calendar, each picture under the month it was
// taken in, in the order taken; those without a date last, as found.
void ContactSheet::WriteMonths() {
  std::stable_sort(held_.begin(), held_.end(), [](const PictureRecord& a, const PictureRecord& b) {
    const std::string& x = a.facts.exif.taken;
    const std::string& y = b.facts.exif.taken;
    if (x.empty() || y.empty()) return !x.empty() && y.empty();
    return x < y;
  });
  std::string month;
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const std::string& taken = held_[i].facts.exif.taken;
    const std::string this_month = taken.empty() ? "undated" : taken.substr(0, 7);
    if (i == 0 || this_month != month) {
      if (i > 0) output_.Write("</div>\n</section>\n");
      month = this_month;
      output_.Write("<section class=\"month\" id=\"" + month + "\">\n<h2>" +
                    Html(MonthHeading(taken)) + "</h2>\n<div class=\"sheet\">\n");
    }
    output_.Write(Figure(held_[i]));
  }
  if (!held_.empty()) output_.Write("</div>\n</section>\n");
  held_.clear();
}

bool ContactSheet::Finish() {
  if (by_month_) {
    WriteMonths();
  } else {
    output_.Write("</div>\n");
  }
  output_.Write("<p class=\"count\">" + std::to_string(count_) +
                (count_ == 1 ? " picture" : " pictures") + "</p>\n</body>\n</html>\n");
  return output_.Finish();
}
