// The parts of velmora-carve --by-date: the names made from a date taken,
// the files created under them, the content hash and the duplicate check.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/test_support.h"
#include "tools/carve/content_hash.h"
#include "tools/carve/dated_names.h"
#include "tools/carve/duplicate_index.h"

namespace {

TEST(DatedNames, FolderStemAndHeadingComeFromTheDateTakenAlone) {
  struct Case {
    std::string taken;
    bool dated;
    std::string folder, stem, heading;
  };
  // Only the exact shape of 19 characters counts as a date: a blank for the T, a missing digit, a
  // trailing Z or a letter among the digits makes the picture undated. An undated row leaves
  // folder and stem empty, and they are not compared.
  const Case cases[] = {
      {"2023-07-14T09:26:53", true, "2023/2023-07", "2023-07-14_09-26-53", "July 2023"},
      {"2019-12-31T23:59:59", true, "2019/2019-12", "2019-12-31_23-59-59", "December 2019"},
      {"2024-01-01T00:00:00", true, "2024/2024-01", "2024-01-01_00-00-00", "January 2024"},
      {"", false, "", "", "No date"},
      {"2023-07-14 09:26:53", false, "", "", "No date"},
      {"2023-07-14T09:26:5", false, "", "", "No date"},
      {"2023-07-14T09:26:53Z", false, "", "", "No date"},
      {"../../x-07-14T09:26:53", false, "", "", "No date"},  // never a path out of DESTDIR
      {"2023-7a-14T09:26:53", false, "", "", "No date"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    std::string folder;
    std::string stem;
    EXPECT_EQ(DatedPlace(c.taken, &folder, &stem), c.dated);
    if (c.dated) {
      EXPECT_EQ(folder, c.folder);
      EXPECT_EQ(stem, c.stem);
      // The colons of the time are not allowed in Windows file names, which is why the stem has
      // hyphens there.
      EXPECT_EQ(stem.find_first_of(":\\*?\"<>|"), std::string::npos) << "not a Windows name";
    }
    EXPECT_EQ(MonthHeading(c.taken), c.heading);
  }
  // The first picture of a second gets no counter in its name; the number appears from 2 on and is
  // not padded with zeros.
  EXPECT_EQ(DatedFileName("2023-07-14_09-26-53", 1), "2023-07-14_09-26-53.jpg");
  EXPECT_EQ(DatedFileName("2023-07-14_09-26-53", 2), "2023-07-14_09-26-53_2.jpg");
  EXPECT_EQ(DatedFileName("2023-07-14_09-26-53", 12), "2023-07-14_09-26-53_12.jpg");
}

TEST(DatedNames, ANameTakenGetsTheNextCounterAndNoFileIsReplaced) {
  ScratchFolder scratch;
  const fs::path month = scratch.path() / "2023" / "2023-07";
  fs::create_directories(month);
  fs::create_directories(scratch.path() / "undated");
  const Bytes mine = {'m', 'i', 'n', 'e'};
  // These three files take the plain name and counter 2 of one second, and the first undated
  // number, so the calls below have to step over them.
  WriteWholeFile(month / "2023-07-14_09-26-53.jpg", mine);
  WriteWholeFile(month / "2023-07-14_09-26-53_2.jpg", mine);
  WriteWholeFile(scratch.path() / "undated" / "MyRestored_0001.jpg", mine);

  struct Case {
    std::string taken;
    std::string name;
  };
  // The rows run in order and build on each other: the first makes _3, because the plain name and
  // _2 are there already, and so the second row must get _4. A row moved or removed changes the
  // names expected after it.
  const Case cases[] = {
      {"2023-07-14T09:26:53", "2023/2023-07/2023-07-14_09-26-53_3.jpg"},
      {"2023-07-14T09:26:53", "2023/2023-07/2023-07-14_09-26-53_4.jpg"},
      {"2023-07-14T09:26:54", "2023/2023-07/2023-07-14_09-26-54.jpg"},
      {"", "undated/MyRestored_0002.jpg"},
      {"2031-02-03T04:05:06", "2031/2031-02/2031-02-03_04-05-06.jpg"},  // folders made
      {"", "undated/MyRestored_0003.jpg"},
  };
  // The caller keeps the undated number between calls. From 0, the first undated picture finds
  // 0001 taken and gets 0002, the next gets 0003, and the dated ones in between do not disturb the
  // count, so it ends at 3.
  int undated = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PictureFile picture = CreateDatedPicture(scratch.path().native(), c.taken, &undated);
    ASSERT_EQ(picture.error, 0);
    EXPECT_EQ(picture.name, c.name);
    // The name is kept with forward slashes on every platform, while the path uses the separators
    // of the system.
    EXPECT_EQ(fs::path(picture.path), scratch.path() / fs::u8path(c.name).make_preferred());
    EXPECT_TRUE(picture.file.IsOpen());
    EXPECT_TRUE(picture.file.Close());
  }
  EXPECT_EQ(undated, 3);
  for (const char* name : {"2023-07-14_09-26-53.jpg", "2023-07-14_09-26-53_2.jpg"}) {
    EXPECT_TRUE(ReadWholeFile(month / name) == mine) << name;
  }
  EXPECT_TRUE(ReadWholeFile(scratch.path() / "undated" / "MyRestored_0001.jpg") == mine);
}

TEST(DatedNames, AFileWhereAFolderBelongsIsAnErrorAndStays) {
  ScratchFolder scratch;
  const Bytes mine = {'m', 'i', 'n', 'e'};
  // A plain file holds the name of the folder that undated pictures go into, so the folder cannot
  // be made.
  WriteWholeFile(scratch.path() / "undated", mine);
  int undated = 0;

  PictureFile picture = CreateDatedPicture(scratch.path().native(), "", &undated);

  EXPECT_EQ(picture.error, ENOTDIR);
  EXPECT_FALSE(picture.file.IsOpen());
  // On failure the path names what stood in the way, not the picture that was to be made.
  EXPECT_EQ(fs::path(picture.path), scratch.path() / "undated");
  EXPECT_TRUE(ReadWholeFile(scratch.path() / "undated") == mine);
}

// The hash is XXH64 with seed 0; the values are those of Debian's xxhsum -H1
// for bytes (31 * i + 7) mod 256, so every tail length and the four-lane
// stripes are covered.
TEST(ContentHash, GivesXxh64OfEveryLength) {
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  // XXH64 takes stripes of 32 bytes, then 8, 4 and single bytes. Length 31 is all tail (three
  // eights, one four, three ones), 32 is one stripe without a tail, and 63 is a stripe with the
  // longest tail.
  const Case cases[] = {
      {0, 0xef46db3751d8e999u},   {1, 0xa96c7f0ce858bbb7u},    {3, 0x56e6957632a487f9u},
      {4, 0xc60d15b1e3ff8f04u},   {7, 0xafbefc3d6c6f9a8eu},    {8, 0x3da5c7aa269683e0u},
      {12, 0x8fe8ab1c1fd0666eu},  {31, 0x4a74f3a1a39ad4a1u},   {32, 0x8d57d6a4671cc43du},
      {33, 0x62c9fd21ed857664u},  {63, 0x5c320a0d2707057fu},   {64, 0x7bbabbc45729d17eu},
      {100, 0xefa0ad2d3e70c151u}, {1000, 0x99594f4828043d35u}, {65537, 0xec80f22fcacff852u},
  };
  // One buffer of the largest length serves all cases, each hashing only its first bytes. As 31 is
  // odd, the pattern runs through all 256 byte values before it repeats.
  Bytes bytes(65537);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((31 * i + 7) % 256);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(ContentHash(bytes.data(), c.length), c.hash) << c.length << " bytes";
  }
}

TEST(DuplicateIndex, OnlyAFileWithEveryByteTheSameIsACopy) {
  ScratchFolder scratch;
  const Bytes photo = PatternBytes(100000);  // more than one read of the file
  const fs::path written = scratch.path() / "2023-07-14_09-26-53.jpg";
  WriteWholeFile(written, photo);
  DuplicateIndex index;
  const std::uint64_t hash = ContentHash(photo.data(), photo.size());
  // The index gets the path of the written file, not its bytes, so a later Find has to read the
  // file from the disk to compare.
  index.Add(hash, static_cast<std::uint32_t>(photo.size()), written.native(), "first.jpg");

  // The hash is passed apart from the bytes, so that a test can pair different bytes with the hash
  // of the photo and stage a collision.
  auto find = [&](const Bytes& bytes, std::uint64_t with_hash) {
    return index.Find(bytes.data(), static_cast<std::uint32_t>(bytes.size()), with_hash);
  };
  EXPECT_EQ(find(photo, hash), "first.jpg");
  Bytes one_byte_apart = photo;
  // The changed bit lies far into the data, so comparing only the start of the file would miss it.
  // An empty name from Find means that no copy is known.
  one_byte_apart[70000] ^= 1;
  EXPECT_EQ(find(one_byte_apart, ContentHash(one_byte_apart.data(), one_byte_apart.size())), "");
  // Should two streams share a hash, the bytes still decide.
  EXPECT_EQ(find(one_byte_apart, hash), "");
  // All the bytes of this one agree with the start of the file, and the hash is given as equal:
  // only the length tells them apart.
  const Bytes shorter(photo.begin(), photo.end() - 1);
  EXPECT_EQ(find(shorter, hash), "");

  // The file changed since it was written (longer, or altered), or gone.
  Bytes longer = photo;
  longer.push_back(0);
  WriteWholeFile(written, longer);
  EXPECT_EQ(find(photo, hash), "");
  // The entry still has the right hash and the right length, so only the bytes on the disk show
  // that this is no longer the photo.
  WriteWholeFile(written, one_byte_apart);
  EXPECT_EQ(find(photo, hash), "");
  // A file that cannot be found counts as no copy, so the picture at hand would be kept rather
  // than dropped for one that is gone.
  fs::remove(written);
  EXPECT_EQ(find(photo, hash), "");
  EXPECT_FALSE(FileHolds(written.native(), photo.data(), static_cast<std::uint32_t>(photo.size())));
}

}  // namespace
