/*
 * Wraps the platform's low-level file calls behind one owning handle and a set of path helpers,
 * with a Windows and a POSIX branch in nearly every function. A handle comes from OpenForReading
 * or CreateExclusive and owns its descriptor until Close, a move or the destructor; -1 marks a
 * closed one. Reads go through a DirectReads object while one is set and otherwise through the
 * ordinary call, and a failed read can switch between the two. Failures travel as errno values, so
 * errno is read before another call can change it.
 */
#include "carving/native_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const wchar_t* const kSeparators = L"\\/";

// The C runtime's low-level calls take an unsigned int count.
constexpr std::size_t kLargestTransfer = 1u << 30;

// Moves the descriptor's one file position, so on Windows a read at an offset is two steps, and
// two threads reading through the same file would disturb each other.
bool SeekTo(int descriptor, std::uint64_t offset) {
  return _lseeki64(descriptor, static_cast<__int64>(offset), SEEK_SET) >= 0;
}
#else
const char* const kSeparators = "/";
#endif

// Errors that mean the device itself went away (a card pulled out), not a
// sector that cannot be read. On Windows the runtime's errno is EINVAL for
// all of them; the system's own code is in _doserrno.
bool DeviceIsGone() {
#ifdef _WIN32
  switch (_doserrno) {
    case 55:    // ERROR_DEV_NOT_EXIST
    case 433:   // ERROR_NO_SUCH_DEVICE
    case 1110:  // ERROR_MEDIA_CHANGED
    case 1112:  // ERROR_NO_MEDIA_IN_DRIVE
    case 1167:  // ERROR_DEVICE_NOT_CONNECTED
    case 1617:  // ERROR_DEVICE_REMOVED
      return true;
    default:
      return false;
  }
#else
  return errno == ENXIO || errno == ENODEV || errno == ENOMEDIUM;
#endif
}

}  // namespace

NativePath PathFromAscii(const char* text) {
  NativePath path;
  for (; *text != '\0'; ++text) path.push_back(static_cast<PathChar>(*text));
  return path;
}

NativePath JoinPath(NativePath folder, const NativePath& name) {
  // An empty folder gets a separator too, so the result then starts at the root: "" and "a" give
  // "/a" where the separator is a slash.
  if (folder.empty() || folder.back() != kPathSeparator) folder.push_back(kPathSeparator);
  return folder + name;
}

std::string PathToUtf8(const NativePath& path) {
#ifdef _WIN32
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    std::uint32_t code = static_cast<std::uint16_t>(path[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < path.size() &&
        static_cast<std::uint16_t>(path[i + 1]) >= 0xDC00 &&
        static_cast<std::uint16_t>(path[i + 1]) <= 0xDFFF) {
      // Joins a surrogate pair and steps `i` over its second half. D83D DE00 gives 0x10000 + (0x3D
      // << 10) + 0x200 = 0x1F600, which the last branch below writes as F0 9F 98 80.
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint16_t>(path[++i]) - 0xDC00);
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      // A half without its partner has no UTF-8 form; the replacement character goes out as EF BF
      // BD.
      code = 0xFFFD;
    }
    if (code < 0x80) {
      text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (code >> 6)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      text.push_back(static_cast<char>(0xE0 | (code >> 12)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xF0 | (code >> 18)));
      text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return text;
#else
  return path;
#endif
}

NativeFile::~NativeFile() { Close(); }

// The source is left at -1, so its destructor finds nothing to close and the descriptor keeps a
// single owner.
NativeFile::NativeFile(NativeFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      direct_(std::move(other.direct_)),
      direct_after_failure_tried_(other.direct_after_failure_tried_) {}

NativeFile& NativeFile::operator=(NativeFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then take over the -1 that Close
  // leaves.
  if (this != &other) {
    Close();
    descriptor_ = std::exchange(other.descriptor_, -1);
    direct_ = std::move(other.direct_);
    direct_after_failure_tried_ = other.direct_after_failure_tried_;
  }
  return *this;
}

std::int64_t NativeFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) {
#ifdef _WIN32
  // A larger request comes back short, so a caller that wants more than this must read again from
  // the new offset.
  if (size > kLargestTransfer) size = kLargestTransfer;
  if (!SeekTo(descriptor_, offset)) return -1;
  // Cleared so that DeviceIsGone judges this read and not a code left by an earlier call.
  _doserrno = 0;
  const int count = _read(descriptor_, buffer, static_cast<unsigned>(size));
  if (count >= 0) return count;
#else
  if (direct_) {
    const std::int64_t count = direct_->ReadAt(descriptor_, offset, buffer, size);
    if (count >= 0) return count;
    if (errno != EINVAL) return DeviceIsGone() ? kDeviceGone : -1;
    direct_.reset();  // a file system that takes no direct reads on this grid
    // The reads below use the caller's buffer, offset and size as they are, which O_DIRECT may
    // refuse for alignment, so the flag has to go along with the object.
    fcntl(descriptor_, F_SETFL, fcntl(descriptor_, F_GETFL) & ~O_DIRECT);
  }
  for (;;) {
    const ssize_t count = pread(descriptor_, buffer, size, static_cast<off_t>(offset));
    if (count >= 0) return count;
    if (errno != EINTR) break;
  }
  if (DeviceIsGone()) return kDeviceGone;
  // Through the page cache a read fails for the pages around a bad sector
  // too, and the cache reads ahead: from the first failure on, the file is
  // read past it, so that what fails is the sectors that do.
  if (!direct_after_failure_tried_) {
    // Set before the attempt, so it is made once per file even if it yields nothing. The current
    // read still returns -1; a direct reader gained here serves the next call.
    direct_after_failure_tried_ = true;
    // Setting up direct reads may change errno, and the caller should find the error of the read
    // that failed.
    const int error = errno;
    direct_ = DirectReads::AfterAFailure(descriptor_);
    errno = error;
  }
  return -1;
#endif
  return DeviceIsGone() ? kDeviceGone : -1;
}

bool NativeFile::WriteAll(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
#ifdef _WIN32
    const std::size_t chunk = size < kLargestTransfer ? size : kLargestTransfer;
    const int written = _write(descriptor_, bytes, static_cast<unsigned>(chunk));
#else
    const ssize_t written = write(descriptor_, bytes, size);
    // A signal arrived before anything was written: `bytes` and `size` still hold, and the same
    // write is repeated.
    if (written < 0 && errno == EINTR) continue;
#endif
    if (written == 0) errno = ENOSPC;  // nothing written and no reason given: the disk is full
    if (written <= 0) return false;
    // A write may take only part of the data; the loop goes on with the rest.
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::int64_t NativeFile::Size() {
#ifdef _WIN32
  // Leaves the file position at the end. ReadAt is unaffected because it gives its own offset, but
  // WriteAll writes wherever the position stands.
  const __int64 end = _lseeki64(descriptor_, 0, SEEK_END);
#else
  const off_t end = lseek(descriptor_, 0, SEEK_END);
#endif
  return end < 0 ? -1 : static_cast<std::int64_t>(end);
}

bool NativeFile::IsRegularFile() const {
#ifdef _WIN32
  struct _stat64 info;
  return _fstat64(descriptor_, &info) == 0 && (info.st_mode & _S_IFREG) != 0;
#else
  struct stat info;
  return fstat(descriptor_, &info) == 0 && S_ISREG(info.st_mode);
#endif
}

bool NativeFile::Close() {
  if (descriptor_ < 0) return true;
#ifdef _WIN32
  const int result = _close(descriptor_);
#else
  const int result = close(descriptor_);
#endif
  // Forgotten even when closing failed: the system may already have given the number to another
  // file, which a second close would hit.
  descriptor_ = -1;
  direct_.reset();
  return result == 0;
}

NativeFile OpenForReading(const NativePath& path, int* error) {
#ifdef _WIN32
  // Binary mode keeps the runtime from translating line ends and from taking a Ctrl-Z byte as the
  // end of the file.
  const int descriptor = _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
  *error = descriptor < 0 ? errno : 0;
  NativeFile file(descriptor);
  // Comes after `*error` is set, since this call may change errno. With no object returned, ReadAt
  // uses ordinary reads.
  if (descriptor >= 0) file.direct_ = DirectReads::For(descriptor);
  return file;
}

NativeFile CreateExclusive(const NativePath& path, int* error) {
#ifdef _WIN32
  const int descriptor =
      _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  // O_EXCL makes the test for the name and the creation one step, so no other process can slip a
  // file in between.
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
  *error = descriptor < 0 ? errno : 0;
  return NativeFile(descriptor);
}

int DeleteNativeFile(const NativePath& path) {
#ifdef _WIN32
  return _wremove(path.c_str()) == 0 ? 0 : errno;
#else
  return unlink(path.c_str()) == 0 ? 0 : errno;
#endif
}

bool IsFolder(const NativePath& path) {
#ifdef _WIN32
  struct _stat64 info;
  return _wstat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
#else
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

int CreateFolders(const NativePath& path) {
  if (path.empty() || IsFolder(path)) return 0;
  // Parents first; a drive or root prefix is never created.
  const std::size_t last = path.find_last_of(kSeparators);
  // A separator at index 0 is the root itself, which leaves no parent to make. For "a/b/c" the
  // calls go down to "a", then create "a/b" and last "a/b/c".
  if (last != NativePath::npos && last > 0) {
    const NativePath parent = path.substr(0, last);
    if (!(parent.size() == 2 && parent[1] == ':')) {
      const int parent_error = CreateFolders(parent);
      if (parent_error != 0) return parent_error;
    }
  }
#ifdef _WIN32
  const int result = _wmkdir(path.c_str());
#else
  const int result = mkdir(path.c_str(), 0777);
#endif
  if (result == 0) return 0;
  const int error = errno;
  // Also reached when another process made the folder meanwhile, or when the path ends in a
  // separator: for "a/b/" the parent step has already made "a/b". Both count as success.
  if (error == EEXIST) return IsFolder(path) ? 0 : ENOTDIR;  // a file of that name is in the way
  return error;
}

bool IsFullPath(const NativePath& path) {
#ifdef _WIN32
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // "C:x" fails here because it depends on the current folder of that drive.
  if (path.size() >= 3 && path[1] == L':' && separator(path[2])) {
    const wchar_t drive = path[0];
    return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  }
  // Exactly two leading separators and then a name: "\x" still depends on the current drive and is
  // refused.
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
#else
  return !path.empty() && path[0] == '/';
#endif
}
