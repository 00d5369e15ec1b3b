// How the contact sheet links to the pictures: relative to the page's folder
// wherever one path leads there, however the page was named, a file: URL
// where none does; never a link that begins a scheme of its own.
#include <gtest/gtest.h>

#include "tools/carve/contact_sheet.h"

namespace {

TEST(LinkPrefix, RelativeWherePossibleAndPercentEncoded) {
  struct Case {
    NativePath page_folder;
    NativePath destination;
    const char* prefix;
  };
#ifdef _WIN32
  const Case cases[] = {
      {L"C:\\cards", L"C:\\cards", ""},
      {L"C:\\cards", L"C:\\cards\\found", "found/"},
      {L"C:\\cards\\pages", L"C:\\cards\\found", "../found/"},
      {L"C:\\cards", L"C:\\cards\\Bilder 2024 #1", "Bilder%202024%20%231/"},
      {L"C:\\cards", L"c:/cards/found/", "found/"},
      {L"C:\\cards", L"D:\\found", "file:///D:/found/"},
      {L"C:\\cards", L"D:\\\u65e5\u672c", "file:///D:/%E6%97%A5%E6%9C%AC/"},
      {L"", L"found", "found/"},  // a page named without a folder
      {L"", L".", ""},
  };
#else
  const Case cases[] = {
      {"/cards", "/cards", ""},
      {"/cards", "/cards/found", "found/"},
      {"/cards/pages", "/cards/found", "../found/"},
      {"/cards", "/cards/Bilder 2024 #1", "Bilder%202024%20%231/"},
      {"/cards/", "/cards/./found/", "found/"},
      {"/cards", "/cards/\xe6\x97\xa5\xe6\x9c\xac", "%E6%97%A5%E6%9C%AC/"},
      {"/cards", "/", "../"},
      {"/cards", "/cards/backup:card", "backup%3Acard/"},
      {"/cards", "/cards/javascript:alert(1)", "javascript%3Aalert%281%29/"},
      {"/cards/x:y", "/cards/found", "../found/"},
      {"", "found", "found/"},  // a page named without a folder
      {"", ".", ""},
      {"", "a:b", "a%3Ab/"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(PathToUtf8(c.page_folder) + " -> " + PathToUtf8(c.destination));
    EXPECT_EQ(LinkPrefix(c.page_folder, c.destination), c.prefix);
  }
}

}  // namespace
