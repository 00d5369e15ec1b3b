// The faulty drive read by Linux itself: the bytes of the card it was given,
// reads that fail where its faults say and with which error, every request
// in its log, and a new card seen from the next open on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/support/faulty_drive.h"

namespace {

Bytes Numbered(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 512);
  return bytes;
}

// One pread of the card through a fresh open: the bytes, or the errno.
struct Read {
  Bytes bytes;
  int error = 0;
};
Read ReadCard(std::uint64_t offset, std::size_t length) {
  Read read;
  const int fd = open(FaultyCardFile().c_str(), O_RDONLY);
  if (fd < 0) {
    read.error = errno;
    return read;
  }
  read.bytes.resize(length);
  const ssize_t got = pread(fd, read.bytes.data(), length, static_cast<off_t>(offset));
  if (got < 0) {
    read.error = errno;
    read.bytes.clear();
  } else {
    read.bytes.resize(static_cast<std::size_t>(got));
  }
  close(fd);
  return read;
}

class FaultyDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FaultyDriveUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(FaultyDriveTest, ReadsFailWhereTheFaultsSayAndEveryRequestIsLogged) {
  const Bytes card = Numbered(1 << 20, 1);
  SetFaultyCard(card, "bad 8192 1024\ngone 65536\n");
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    int error;  // 0: the card's bytes come back
  };
  const Case cases[] = {
      {0, 8192, 0},          // up to the bad range
      {8192 + 1023, 1, EIO}, // its last byte
      {4096, 8192, EIO},     // across it
      {9216, 4096, 0},       // right after it
      {61440, 4096, 0},      // up to where the card is gone
      {61440, 4097, ENXIO},  // one byte into it
      {1 << 19, 512, ENXIO},
  };
  std::vector<DriveRead> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const Read read = ReadCard(c.offset, c.length);
    EXPECT_EQ(read.error, c.error) << std::strerror(read.error);
    if (c.error == 0) {
      EXPECT_EQ(read.bytes, Bytes(card.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                  card.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length)));
    }
    expected.push_back({c.offset, c.length, c.error == 0});
  }
  EXPECT_EQ(FaultyDriveReads(), expected);
}

// A worn stretch, reads answered short before a fault, and a card pulled out
// after its fourth failed read, when every read fails as a bad sector does.
TEST_F(FaultyDriveTest, WornStretchesShortAnswersAndACardPulledOutAfterFailedReads) {
  const Bytes card = Numbered(1 << 20, 3);
  // From 64 KiB to 128 KiB: 4 KiB bad, 8 KiB good, again and again.
  SetFaultyCard(card, "worn 65536 65536 4096 8192\nshort-reads 1000\npulled-after 4\n");
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    int error;            // 0: the card's bytes come back
    std::size_t answered; // how many of them
  };
  const Case cases[] = {
      {61440, 8192, 0, 4000},  // whole pieces of 1000 before the first bad run
      {65536, 512, EIO, 0},    // in it: failed read 1
      {69632, 8192, 0, 8192},  // the good run after it, exactly
      {77632, 4096, EIO, 0},   // 192 bytes before the next bad run: no whole piece; 2
      {81921, 99, 0, 99},      // inside the next good run, at an odd offset
      {90112, 1, EIO, 0},      // the third bad run's first byte; 3
      {94207, 2, EIO, 0},      // its last byte; 4
      {131072, 4096, EIO, 0},  // past the stretch, but the card is out now
      {0, 512, EIO, 0},
  };
  std::vector<DriveRead> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const Read read = ReadCard(c.offset, c.length);
    EXPECT_EQ(read.error, c.error) << std::strerror(read.error);
    EXPECT_EQ(read.bytes, Bytes(card.begin() + static_cast<std::ptrdiff_t>(c.offset),
                                card.begin() + static_cast<std::ptrdiff_t>(c.offset + c.answered)));
    const bool short_answer = c.error == 0 && c.answered < c.length;
    expected.push_back({c.offset, short_answer ? c.answered : c.length, c.error == 0});
    EXPECT_EQ(FaultyDriveReads().back().short_answer, short_answer);
  }
  EXPECT_EQ(FaultyDriveReads(), expected);
}

// No page cache between opens: a new card and new faults show at once.
TEST_F(FaultyDriveTest, ANewCardAndNewFaultsShowFromTheNextOpenOn) {
  const Bytes first = Numbered(65536, 1);
  SetFaultyCard(first, "bad 0 512\n");
  EXPECT_EQ(ReadCard(0, 512).error, EIO);
  EXPECT_EQ(ReadCard(512, 512).bytes, Bytes(first.begin() + 512, first.begin() + 1024));
  const Bytes second = Numbered(4096, 9);
  SetFaultyCard(second);
  EXPECT_EQ(ReadCard(0, 65536).bytes, second);  // a smaller card ends where it ends
  EXPECT_EQ(fs::file_size(FaultyCardFile()), second.size());
  EXPECT_EQ(FaultyDriveReads(), (std::vector<DriveRead>{{0, 65536, true}}));
}

}  // namespace
