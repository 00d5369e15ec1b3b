// The faulty drive as Windows programs meet it under Wine: the raw device of
// the test prefix's removable drive F: reads the FUSE card, and its faults
// come back as these Windows errors.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/faulty_drive.h"

namespace {

// "A device which does not exist was specified": ERROR_NO_SUCH_DEVICE,
// which MinGW's headers lack.
constexpr DWORD kNoSuchDevice = 433;

// One ReadFile on a fresh handle: ERROR_SUCCESS and the bytes, or the error.
struct RawRead {
  DWORD error = ERROR_SUCCESS;
  Bytes bytes;
};
RawRead ReadDevice(std::uint64_t offset, DWORD length) {
  RawRead read;
  const HANDLE device = CreateFileA(kFaultyDriveDevice, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    read.error = GetLastError();
    return read;
  }
  void* buffer = VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  if (!SetFilePointerEx(device, at, nullptr, FILE_BEGIN) ||
      !ReadFile(device, buffer, length, &got, nullptr)) {
    read.error = GetLastError();
  } else {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    read.bytes.assign(bytes, bytes + got);
  }
  VirtualFree(buffer, 0, MEM_RELEASE);
  CloseHandle(device);
  return read;
}

TEST(FaultyDriveUnderWine, IsRemovableDriveFAndItsFaultsAreWindowsErrors) {
  const std::string why = FaultyDriveUnavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(GetDriveTypeA("F:\\"), static_cast<UINT>(DRIVE_REMOVABLE));
  Bytes card(1 << 20);
  for (std::size_t i = 0; i < card.size(); ++i) card[i] = static_cast<std::uint8_t>(i / 512 + i);
  SetFaultyCard(card, "bad 4096 512\ngone 524288\n");
  struct Case {
    std::uint64_t offset;
    DWORD length;
    DWORD error;
  };
  const Case cases[] = {
      {0, 4096, ERROR_SUCCESS},
      {0, 8192, ERROR_NOT_READY},  // EIO, a bad sector
      {4608, 4096, ERROR_SUCCESS},
      {524288 - 512, 1024, kNoSuchDevice},  // ENXIO, the card pulled out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const RawRead read = ReadDevice(c.offset, c.length);
    EXPECT_EQ(read.error, c.error);
    if (c.error == ERROR_SUCCESS) {
      EXPECT_TRUE(read.bytes == Bytes(card.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                      card.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length)));
    }
  }
  // One ReadFile is one request to the drive, as the tests that count reads
  // assume.
  EXPECT_EQ(FaultyDriveReads().size(), std::size(cases));
}

}  // namespace
