// dd.exe on a removable drive as Wine presents one: the drive letter's raw
// device is a card image (made by removable-drive-prefix), reached by the NT
// device path that the drive list forms, "\\?" and the DOS device's target.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/test_support.h"
#include "tests/win32/beside_this_program.h"

namespace {

const std::string kDrive = std::string(VELMORA_DRIVE_LETTER) + ":";

std::string NtDevicePath() {
  char target[512] = {};
  if (QueryDosDeviceA(kDrive.c_str(), target, sizeof target) == 0) return "";
  return std::string("\\\\?") + target;
}

class DdDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetDriveTypeA((kDrive + "\\").c_str()), static_cast<UINT>(DRIVE_REMOVABLE));
    ASSERT_EQ(NtDevicePath().compare(0, 19, "\\\\?\\Device\\Harddisk"), 0) << NtDevicePath();
  }
  Finished Dd(const std::string& input, const std::string& block_size) {
    return RunToEnd(BesideThisProgram(L"dd.exe"),
                    {"if=" + input, "of=" + out.string(), "bs=" + block_size}, scratch.path());
  }

  ScratchFolder scratch;
  const fs::path out = scratch.path() / "card.img";
};

TEST_F(DdDriveTest, CopiesTheWholeCardByteForByte) {
  const Bytes card = ReadWholeFile(VELMORA_DRIVE_IMAGE);
  ASSERT_EQ(card.size(), 3u * 1048576 + 512);
  for (const std::string& device : {NtDevicePath(), "\\\\.\\" + kDrive}) {
    SCOPED_TRACE(device);
    fs::remove(out);
    const Finished run = Dd(device, "1M");
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_TRUE(ReadWholeFile(out) == card);
    EXPECT_NE(run.errors.find("3+1 records in\n3+1 records out\n3146240 bytes"), std::string::npos)
        << run.errors;
  }
}

TEST_F(DdDriveTest, ReadsOfPartSectorsAreRefused) {
  const Finished run = Dd(NtDevicePath(), "1000");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors.find("dd: bs=1000 is not a whole number of 512-byte sectors"), 0u)
      << run.errors;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(DdDriveTest, DeviceThatNoWayCanReadIsReported) {
  const Finished run = Dd("\\\\?\\Device\\Harddisk99", "1M");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors.find("dd: cannot read '\\\\?\\Device\\Harddisk99': "), 0u) << run.errors;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
