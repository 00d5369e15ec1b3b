// The scan with the decoding check against the scan without it, on the same
// two images in the same run; figures are ratios to the plain scan.
//   - a card of contiguous photos: the encoder's pictures (the large one most)
//     back to back at sector boundaries with a little filler between;
//   - a card of 1 GiB with 100 photos each in two pieces, another photo
//     between the pieces, zeros elsewhere (as a card's unused space reads).
// Every scan writes into a fresh folder; the decoding scans are checked to
// join every split photo (a miss ends the program with status 1).
//   decode_scan_bench [--contiguous-mib=N] [--repetitions=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carving/carving_scan.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kMiB = 1u << 20;

std::uint64_t Aligned(std::uint64_t at) { return (at + kSector - 1) / kSector * kSector; }

struct Card {
  fs::path path;
  int split_photos = 0;
};

Card MakeContiguous(const fs::path& folder, std::uint64_t size) {
  const Bytes photos[] = {LoadFixture("large.jpg"), LoadFixture("baseline.jpg"),
                          LoadFixture("progressive.jpg"), LoadFixture("large.jpg"),
                          LoadFixture("restart.jpg")};
  Bytes card;
  for (std::size_t i = 0; card.size() < size; ++i) {
    const Bytes& photo = photos[i % 5];
    card.insert(card.end(), photo.begin(), photo.end());
    card.resize(Aligned(card.size() + 4096), 0x5A);
  }
  Card made{folder / "contiguous.img"};
  WriteWholeFile(made.path, card);
  return made;
}

Card MakeFragmented(const fs::path& folder) {
  const Bytes photo = LoadFixture("large.jpg");
  const Bytes between = LoadFixture("baseline.jpg");
  const std::uint64_t kSize = 1024 * kMiB;
  Card made{folder / "fragmented.img"};
  WriteWholeFile(made.path, Bytes());
  const std::uint64_t stride = kSize / 100 / kSector * kSector;
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t at = std::uint64_t{static_cast<unsigned>(i)} * stride;
    const std::size_t split = (photo.size() / 3 + static_cast<std::size_t>(i) * 4096) / kSector * kSector;
    WriteAt(made.path, at, Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(split)));
    const std::uint64_t other = Aligned(at + split);
    WriteAt(made.path, other, between);
    WriteAt(made.path, Aligned(other + between.size()),
            Bytes(photo.begin() + static_cast<std::ptrdiff_t>(split), photo.end()));
  }
  WriteAt(made.path, kSize - 1, Bytes{0});
  made.split_photos = 100;
  return made;
}

// Seconds for one scan; `joined` counts the pictures written whole from two pieces.
double Scan(const Card& card, bool decode, const fs::path& scratch, int* joined) {
  fs::remove_all(scratch / "out");
  fs::create_directories(scratch / "out");
  AbortFlag abort{0};
  struct Host : RecordingHost {
    using RecordingHost::RecordingHost;
    void PictureWritten(const FoundPicture& found, const std::string&) override {
      if (found.check != nullptr && found.check->status == PictureStatus::kJoined) ++joined;
    }
    int joined = 0;
  } host(abort);
  host.destination = scratch / "out";
  ScanInput input;
  input.check_pictures = decode;
  const auto start = std::chrono::steady_clock::now();
  const ScanOutcome outcome = CarveImage(card.path.native(), host, input);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (outcome.end != ScanEnd::kFinished) {
    std::fprintf(stderr, "decode_scan_bench: the scan of %s did not finish\n", card.path.c_str());
    std::exit(1);
  }
  *joined = host.joined;
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t contiguous_mib = 512;
  int repetitions = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--contiguous-mib=", 17) == 0) {
      contiguous_mib = std::strtoull(argv[i] + 17, nullptr, 10);
    } else if (std::strncmp(argv[i], "--repetitions=", 14) == 0) {
      repetitions = std::max(1, std::atoi(argv[i] + 14));
    } else {
      std::fprintf(stderr, "usage: decode_scan_bench [--contiguous-mib=N] [--repetitions=N]\n");
      return 2;
    }
  }
  ScratchFolder scratch;
  const Card cards[] = {MakeContiguous(scratch.path(), contiguous_mib * kMiB),
                        MakeFragmented(scratch.path())};
  const char* names[] = {"contiguous photos", "100 photos in two pieces, 1 GiB"};
  std::printf("%-34s %10s %10s %8s\n", "card", "plain s", "decode s", "ratio");
  for (int c = 0; c < 2; ++c) {
    std::vector<double> plain, decode;
    int joined = 0, unused = 0;
    for (int r = 0; r < repetitions; ++r) {
      plain.push_back(Scan(cards[c], false, scratch.path(), &unused));
      decode.push_back(Scan(cards[c], true, scratch.path(), &joined));
    }
    if (joined != cards[c].split_photos) {
      std::fprintf(stderr, "decode_scan_bench: %d of %d split photos joined\n", joined,
                   cards[c].split_photos);
      return 1;
    }
    const double p = Median(plain), d = Median(decode);
    std::printf("%-34s %10.3f %10.3f %8.2f\n", names[c], p, d, d / p);
  }
  return 0;
}
