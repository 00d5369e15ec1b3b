/*
 * Converts text by asking Windows twice: a first call without a buffer gives the length, a second
 * fills a string of that size. Lengths are passed explicitly, so embedded nulls survive and no
 * terminator is counted. Empty text returns early, since Windows treats a length of zero as an
 * error.
 */
#include "winapi/text_conversion.h"

std::wstring WideFromCodePage(UINT code_page, const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(wide), L'\0');
  if (wide > 0) MultiByteToWideChar(code_page, 0, text.data(), length, &result[0], wide);
  return result;
}

std::wstring WideFromUtf8(const std::string& text) { return WideFromCodePage(CP_UTF8, text); }
std::wstring WideFromAnsi(const std::string& text) { return WideFromCodePage(CP_ACP, text); }

bool AnsiFromWide(const std::wstring& text, std::string* ansi) {
  // Cleared first, so that a refusal leaves an empty result rather than an earlier value.
  ansi->clear();
  if (text.empty()) return true;
  const int length = static_cast<int>(text.size());
  // For UTF-8 Windows rejects both the no-best-fit flag and the lossy pointer, so the strict call
  // below would fail here.
  if (GetACP() == CP_UTF8) {  // every character has its counterpart
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    ansi->resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &(*ansi)[0], size, nullptr, nullptr);
    return true;
  }
  BOOL lossy = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr,
                                       0, nullptr, &lossy);
  if (size <= 0 || lossy) return false;
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), length, &result[0], size, nullptr,
                      &lossy);
  if (lossy) return false;
  *ansi = std::move(result);
  return true;
}

std::string AnsiNearestFromWide(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // With flags 0 a near match is taken, and a character without one becomes the system's default
  // character.
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string ansi(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), length, &ansi[0], size, nullptr, nullptr);
  return ansi;
}
