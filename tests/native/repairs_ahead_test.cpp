// The rule by which a second look done ahead of its turn stands: real
// searches for a split picture's continuation on a drive held in memory,
// given fewer trials or more sectors taken, against what the rule says of
// the look done without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "carving/fragment_join.h"
#include "carving/picture_check.h"
#include "carving/repairs_ahead.h"
#include "tests/support/test_support.h"

namespace {

// The drive as a look done ahead sees it: `taken` sectors, and every
// question about them recorded in `asked`.
class RecordingDrive : public DriveBytes {
 public:
  RecordingDrive(const std::vector<std::uint8_t>& bytes, std::vector<Fragment> taken)
      : bytes_(bytes), taken_(std::move(taken)) {}
  ByteSpan Bytes(std::uint64_t offset, std::size_t want) override {
    if (offset >= bytes_.size()) return ByteSpan{bytes_.data(), 0};
    return ByteSpan{bytes_.data() + offset,
                    std::min<std::size_t>(want, bytes_.size() - static_cast<std::size_t>(offset))};
  }
  bool Taken(std::uint64_t offset) const override {
    asked.Add(offset);
    return InFragments(taken_, offset);
  }
  mutable AskedOffsets asked;

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::vector<Fragment> taken_;
};

struct Look {
  CheckedPicture checked;
  TrialBudget trials;
  AskedOffsets asked;
};

// The second look at the picture at the drive's start, given `trials`.
Look LookAt(const Bytes& drive_bytes, std::uint64_t trials, std::vector<Fragment> taken = {}) {
  RecordingDrive drive(drive_bytes, std::move(taken));
  const ByteSpan window = drive.Bytes(0, ImageReader::kWindowSize);
  const DecodeResult first = PictureChecks::FirstLook(window.data, window.size, 0);
  PictureChecks checks;
  CheckedPicture complete;
  EXPECT_FALSE(checks.Complete(0, 0, first, &complete));
  Look look;
  look.trials.left = trials;
  look.checked = PictureChecks::RepairWith(checks.waiting().at(0), drive, &look.trials);
  look.asked = drive.asked;
  return look;
}

bool Same(const CheckedPicture& a, const CheckedPicture& b) {
  if (a.status != b.status || a.bytes != b.bytes || a.fragments.size() != b.fragments.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.fragments.size(); ++i) {
    if (a.fragments[i].offset != b.fragments[i].offset ||
        a.fragments[i].length != b.fragments[i].length) {
      return false;
    }
  }
  return true;
}

// A photo's first half, another photo's bytes the search tries in vain,
// then the photo's second half: a join that spends trials before it finds.
struct SplitPhoto {
  Bytes photo = LoadFixture("baseline.jpg");
  Bytes drive;
  Fragment second{};
  SplitPhoto() {
    const std::size_t split = photo.size() / 2 / 512 * 512;
    const Bytes other = LoadFixture("baseline-other.jpg");
    drive.assign(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(split));
    drive.insert(drive.end(), other.begin() + 4096, other.begin() + 4096 + 16384);
    second = Fragment{drive.size(), photo.size() - split};
    drive.insert(drive.end(), photo.begin() + static_cast<std::ptrdiff_t>(split), photo.end());
    drive.resize(drive.size() + 65536, 0);
  }
};

// With as many trials as the look spent, or more, the same search; with
// fewer it is cut short and says so, and a look done ahead with more trials
// stands exactly where the trials left in its turn cover what it spent.
TEST(RepairsAhead, ALookStandsWithFewerTrialsOnlyWhereItsSearchRanTheSameWay) {
  const SplitPhoto split;
  const Look ample = LookAt(split.drive, kJoinTrialBudget);
  ASSERT_EQ(ample.checked.status, PictureStatus::kJoined);
  ASSERT_EQ(ample.checked.bytes, split.photo);
  ASSERT_FALSE(ample.trials.ran_out);
  const std::uint64_t spent = kJoinTrialBudget - ample.trials.left;
  ASSERT_GT(spent, 1u) << "the search must try sectors in vain before it finds";

  struct Case {
    std::uint64_t left_in_turn;
    bool same;  // the look in turn makes what the look ahead made
  };
  for (const Case& c : {Case{spent + 1000, true}, Case{spent, true}, Case{spent - 1, false},
                        Case{spent / 2, false}, Case{1, false}}) {
    SCOPED_TRACE(c.left_in_turn);
    const Look in_turn = LookAt(split.drive, c.left_in_turn);
    EXPECT_EQ(Same(in_turn.checked, ample.checked), c.same);
    EXPECT_EQ(in_turn.trials.ran_out, !c.same);
    EXPECT_EQ(SameAsInTurn(ample.asked, kJoinTrialBudget, ample.trials, c.left_in_turn, {}),
              c.same);
  }
  // A look that was cut short itself stands only with the trials it had.
  const Look short_of_trials = LookAt(split.drive, spent / 2);
  EXPECT_TRUE(SameAsInTurn(short_of_trials.asked, spent / 2, short_of_trials.trials, spent / 2, {}));
  EXPECT_FALSE(
      SameAsInTurn(short_of_trials.asked, spent / 2, short_of_trials.trials, spent / 2 - 1, {}));
}

// A piece joined after the look started: where the search asked about it,
// the look in turn passes over it and makes something else, and the rule
// says so; where it did not ask, the look in turn makes the same.
TEST(RepairsAhead, ALookStandsOnlyWhereNoPieceJoinedSinceLiesWhereItsSearchAsked) {
  const SplitPhoto split;
  const Look ahead = LookAt(split.drive, kJoinTrialBudget);
  ASSERT_EQ(ahead.checked.status, PictureStatus::kJoined);
  struct Case {
    const char* name;
    Fragment joined_since;
    bool same;
  };
  const std::uint64_t far = split.drive.size() + (64u << 20);
  const Case cases[] = {
      {"the continuation itself", split.second, false},
      // The search stops at the continuation's first sector: the join reads
      // the rest, taken or not, and asks nothing about it.
      {"inside the continuation, past its first sector",
       Fragment{split.second.offset + 4096, 512}, true},
      {"the bytes tried in vain", Fragment{split.second.offset - 8192, 4096}, false},
      {"past what the search reached", Fragment{far, 4096}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Look in_turn = LookAt(split.drive, kJoinTrialBudget, {c.joined_since});
    EXPECT_EQ(SameAsInTurn(ahead.asked, kJoinTrialBudget, ahead.trials, kJoinTrialBudget,
                           {c.joined_since}),
              c.same);
    if (c.same) {
      EXPECT_TRUE(Same(in_turn.checked, ahead.checked));
    }
  }
  // Where the continuation is taken, the look in turn makes no join of it.
  const Look passing_over = LookAt(split.drive, kJoinTrialBudget, {split.second});
  EXPECT_FALSE(Same(passing_over.checked, ahead.checked));
}

// What the search asks is kept as ranges that cover every offset asked.
TEST(RepairsAhead, TheOffsetsAskedCoverEveryOffsetAsked) {
  AskedOffsets asked;
  for (std::uint64_t at = 4096; at < 65536; at += 512) asked.Add(at);
  asked.Add(1u << 20);
  for (std::uint64_t at = 0; at < 2048; at += 512) asked.Add(at);
  EXPECT_TRUE(asked.Meets(Fragment{4096, 1}));
  EXPECT_TRUE(asked.Meets(Fragment{65024, 512}));
  EXPECT_TRUE(asked.Meets(Fragment{1u << 20, 1}));
  EXPECT_TRUE(asked.Meets(Fragment{1024, 512}));
  EXPECT_TRUE(asked.Meets(Fragment{0, 1}));
  EXPECT_FALSE(asked.Meets(Fragment{65536, 4096}));
  EXPECT_FALSE(asked.Meets(Fragment{2048, 2048}));
  EXPECT_FALSE(asked.Meets(Fragment{(1u << 20) + 1, 512}));
}

}  // namespace
