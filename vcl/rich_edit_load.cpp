// Loading a file into a rich edit: as rich text, or as plain text when the
// control refuses it, with the two errors the application shows.
#include <windows.h>

#include <richedit.h>

#include <algorithm>
#include <string>

#include "vcl/comctrls.h"
#include "winapi/system_error.h"
#include "winapi/text_conversion.h"

namespace {

// The file opened for reading, others may read it too but not write it;
// closed on every way out.
class SharedReadFile {
 public:
  explicit SharedReadFile(const std::wstring& name)
      : handle_(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)),
        open_error_(handle_ == INVALID_HANDLE_VALUE ? GetLastError() : 0) {}
  ~SharedReadFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // A copy would close the same handle a second time.
  SharedReadFile(const SharedReadFile&) = delete;
  SharedReadFile& operator=(const SharedReadFile&) = delete;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD OpenError() const { return open_error_; }
  HANDLE Handle() const { return handle_; }
  bool Rewind() const {
    LARGE_INTEGER start{};
    return SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) != 0;
  }

 private:
  // Must stay declared before open_error_: members are initialised in declaration order, and the
  // error is taken by testing this handle right after CreateFileW.
  HANDLE handle_;
  DWORD open_error_;
};

// The name expanded against the current directory.
std::wstring FullPath(const std::wstring& name) {
  // Without a buffer the call returns the length including the terminating null; the second call
  // returns it without, and resize trims to that. A path of 8 characters gives 9, then 8. On
  // failure the name is used as given.
  const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring path(size, L'\0');
  path.resize(GetFullPathNameW(name.c_str(), size, &path[0], nullptr));
  return path;
}

enum class TextEncoding { kAnsi, kUtf8, kUtf16LittleEndian, kUtf16BigEndian };

struct ByteOrderMark {
  TextEncoding encoding;
  std::size_t size;
};

// Input shorter than a mark compares unequal to it, so an empty or one-byte file comes out as
// kAnsi with nothing to skip.
ByteOrderMark ByteOrderMarkOf(const std::string& bytes) {
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return {TextEncoding::kUtf16LittleEndian, 2};
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return {TextEncoding::kUtf16BigEndian, 2};
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return {TextEncoding::kUtf8, 3};
  return {TextEncoding::kAnsi, 0};
}

// The encoding from the first bytes; the read position stays at the start.
ByteOrderMark PeekByteOrderMark(const SharedReadFile& file) {
  char first[3] = {};
  DWORD read = 0;
  if (!ReadFile(file.Handle(), first, sizeof first, &read, nullptr)) read = 0;
  // The rich text attempt streams from this same handle and would otherwise miss the bytes read
  // here.
  file.Rewind();
  return ByteOrderMarkOf(std::string(first, read));
}

// The whole file from its start; false on a read error.
bool ReadAll(const SharedReadFile& file, std::string* bytes) {
  // The rich text attempt has already moved the read position.
  if (!file.Rewind()) return false;
  bytes->clear();
  char block[64 * 1024];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Handle(), block, sizeof block, &read, nullptr)) return false;
    // A successful read of no bytes is the end of the file; a block that is merely short does not
    // end the loop.
    if (read == 0) return true;
    bytes->append(block, read);
  }
}

std::wstring FromUtf16(const std::string& bytes, bool big_endian) {
  std::wstring text(bytes.size() / 2, L'\0');  // an odd last byte is no character
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Through unsigned char, because a signed byte from 0x80 up would extend its sign over the
    // other half. The bytes 41 00 in little-endian order give 0x0041, the letter A.
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    text[i] = static_cast<wchar_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  return text;
}

// The text without its byte-order mark, in UTF-16.
std::wstring DecodeText(const std::string& bytes, ByteOrderMark mark) {
  const std::string body = bytes.substr(mark.size);
  switch (mark.encoding) {
    case TextEncoding::kUtf16LittleEndian:
      return FromUtf16(body, false);
    case TextEncoding::kUtf16BigEndian:
      return FromUtf16(body, true);
    case TextEncoding::kUtf8:
      return WideFromCodePage(CP_UTF8, body);
    case TextEncoding::kAnsi:
      break;
  }
  // Text without a mark is taken to be in the system's ANSI code page, even if it is really UTF-8.
  return WideFromCodePage(CP_ACP, body);
}

// The control calls this repeatedly for more data. Returning 0 with no bytes given ends the
// stream; a nonzero result aborts it and arrives in the dwError that StreamIn tests.
DWORD CALLBACK ReadFromFile(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
  DWORD read = 0;
  *given = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(cookie), buffer, static_cast<DWORD>(wanted), &read,
                nullptr)) {
    const DWORD error = GetLastError();
    // A failed read must not return 0, which the control would take as success.
    return error != 0 ? error : ERROR_READ_FAULT;
  }
  *given = static_cast<LONG>(read);
  return 0;
}

// A read position in memory owned by someone else, which must stay alive and unmoved until the
// streaming ends.
struct MemorySource {
  const BYTE* next;
  std::size_t left;
};

DWORD CALLBACK ReadFromMemory(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
  auto* source = reinterpret_cast<MemorySource*>(cookie);
  // Never more than is left, and nothing for a negative request. Once left reaches 0 the count is
  // 0 too, which ends the stream.
  const std::size_t count =
      std::min(source->left, static_cast<std::size_t>(wanted < 0 ? 0 : wanted));
  CopyMemory(buffer, source->next, count);
  source->next += count;
  source->left -= count;
  *given = static_cast<LONG>(count);
  return 0;
}

// Replaces everything the control holds; true when it reports no error.
bool StreamIn(HWND control, WPARAM format, EDITSTREAMCALLBACK callback, DWORD_PTR cookie) {
  EDITSTREAM stream{};
  stream.dwCookie = cookie;
  stream.pfnCallback = callback;
  // SendMessageW returns only after the streaming is over, so the stream and whatever the cookie
  // points to may be locals.
  SendMessageW(control, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&stream));
  return stream.dwError == 0;
}

}  // namespace

// Tries the file as rich text first, straight from the handle. Only when that reports an error is
// the file read whole, decoded by its byte-order mark and streamed in again as plain text. A
// failed read or a second refusal then throws.
void TRichEditLines::LoadFromFile(const std::wstring& file_name) {
  const SharedReadFile file(file_name);
  if (!file.IsOpen()) {
    // The message uses the error code saved at opening, since the calls made by FullPath may
    // change the thread's last error.
    throw Exception(L"Cannot open file \"" + FullPath(file_name) + L"\". " +
                    SystemErrorText(file.OpenError()));
  }
  const ByteOrderMark mark = PeekByteOrderMark(file);
  const HWND control = owner_.Handle();
  if (StreamIn(control, SF_RTF, &ReadFromFile, reinterpret_cast<DWORD_PTR>(file.Handle()))) {
    return;
  }
  std::string bytes;
  if (!ReadAll(file, &bytes)) throw Exception(L"Failed to Load Stream");
  const std::wstring text = DecodeText(bytes, mark);
  // The size is in bytes, not characters: 5 characters make 10 bytes. The source points into text,
  // so text must outlive the call below.
  MemorySource source{reinterpret_cast<const BYTE*>(text.data()), text.size() * sizeof(wchar_t)};
  // SF_UNICODE tells the control that the plain text arrives as UTF-16, which is what DecodeText
  // yields for every encoding.
  if (!StreamIn(control, SF_TEXT | SF_UNICODE, &ReadFromMemory,
                reinterpret_cast<DWORD_PTR>(&source))) {
    throw Exception(L"Failed to Load Stream");
  }
}
