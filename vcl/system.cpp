/*
 * Makes two display texts: the message of a nested exception, and a title from the program's file
 * name.
 */
#include "vcl/system.h"

#include <cwctype>
#include <vector>

std::wstring ExceptionDisplayText(const Exception& exception) {
  std::vector<const Exception*> chain;
  for (const Exception* e = &exception; e != nullptr; e = e->InnerException()) chain.push_back(e);
  std::wstring text;
  for (auto e = chain.rbegin(); e != chain.rend() && text.empty(); ++e) text = (*e)->Message();
  // Compares character codes: "!" and ")" come before "." and get no full stop.
  if (!text.empty() && text.back() > L'.') text.push_back(L'.');
  return text;
}

std::wstring ApplicationTitleFromExeName(const std::wstring& exe_name) {
  const std::size_t folder_end = exe_name.find_last_of(L"\\/:");
  std::wstring title =
      folder_end == std::wstring::npos ? exe_name : exe_name.substr(folder_end + 1);
  // "my.tool.exe" gives "my"; without a dot the whole name stays.
  title = title.substr(0, title.find(L'.'));
  for (std::size_t i = 1; i < title.size(); ++i) {
    title[i] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(title[i])));
  }
  return title;
}
