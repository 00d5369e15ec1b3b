// The carving scan on content made against its marker walk, per GiB, against
// zeros of the same size and against the healthy 1 GiB card, all measured in
// the same run from the page cache.
//
// For each pattern (tests/support/crafted_images) an image of --size-mib is
// written under the data folder and read once; then, in turn and a few times:
//   - CarveImage on it (the scan as it is), counting the pictures it finds
//     but writing none: a pattern's pictures can add up to many times its
//     size, and what is measured is the walk;
//   - the plain walk: the scan's reader with JpegExtent afresh for every
//     candidate, as the scan walked before it remembered chains. On these
//     patterns it takes hours per GiB, so it walks only the candidates of the
//     first --plain-kib, each with its whole window, and the figure is
//     scaled to a GiB; on zeros and on the card it steps through them whole.
// The healthy card is scan_bench's image (--card=PATH; scripts/bench makes
// it first). Medians are printed as seconds per GiB and as ratios.
//
// --pattern=NAME measures that pattern alone beside the two baselines;
// --walk-ahead-threads=N gives the scan that many workers walking ahead (0
// none; by default the scan's own choice).
//
//   scan_pattern_bench [--size-mib=N] [--plain-kib=N] [--repetitions=N] [--card=PATH]
//                      [--pattern=NAME] [--walk-ahead-threads=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "carving/carving_scan.h"
#include "carving/image_reader.h"
#include "carving/image_source.h"
#include "carving/jpeg_extent.h"
#include "tests/support/crafted_images.h"
#include "tests/support/test_support.h"

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

struct Options {
  std::size_t size_mib = 128;
  std::size_t plain_kib = 256;
  int repetitions = 3;
  fs::path card = fs::path(VELMORA_BENCH_DATA_DIR) / "scan-image-1024MiB.img";
  std::string pattern;  // empty: every pattern
  int walk_ahead_threads = -1;  // the scan's default
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value_of = [&](const char* name) -> const char* {
      const std::string prefix = name;
      return arg.compare(0, prefix.size(), prefix) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    if (const char* v = value_of("--size-mib=")) {
      options->size_mib = std::strtoul(v, nullptr, 10);
    } else if (const char* k = value_of("--plain-kib=")) {
      options->plain_kib = std::strtoul(k, nullptr, 10);
    } else if (const char* r = value_of("--repetitions=")) {
      options->repetitions = std::atoi(r);
    } else if (const char* c = value_of("--card=")) {
      options->card = c;
    } else if (const char* n = value_of("--pattern=")) {
      options->pattern = n;
    } else if (const char* w = value_of("--walk-ahead-threads=")) {
      options->walk_ahead_threads = std::atoi(w);
    } else {
      std::fprintf(stderr,
                   "usage: scan_pattern_bench [--size-mib=N] [--plain-kib=N] [--repetitions=N] "
                   "[--card=PATH] [--pattern=NAME] [--walk-ahead-threads=N]\n");
      return false;
    }
  }
  return options->size_mib > 0 && options->plain_kib > 0 && options->repetitions > 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Action>
double Timed(const Action& action) {
  const auto started = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

class QuietHost : public ScanHost {
 public:
  QuietHost(const AbortFlag& abort, const fs::path& destination)
      : ScanHost(abort), destination_(destination.native()) {}
  NativePath TempFolder() override { return destination_; }
  bool DestinationFolder(NativePath* folder) override {
    *folder = destination_;
    return true;
  }
  void ReplaceLog(const char*) override {}
  void AddLog(const char*) override {}
  void Diagnostic(DiagnosticStream, const char*) override {}
  bool KeepPicture(const FoundPicture&) override {
    ++found;
    return false;
  }

  std::uint64_t found = 0;

 private:
  NativePath destination_;
};

// Seconds of CarveImage over the whole image; exits where the scan fails.
double Scan(const fs::path& image, const fs::path& folder, int walk_ahead_threads,
            std::uint64_t* found_pictures) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  AbortFlag abort{0};
  QuietHost host(abort, folder);
  ScanOutcome outcome;
  ScanInput input;
  input.walk_ahead_threads = walk_ahead_threads;
  const double seconds = Timed([&] { outcome = CarveImage(image.native(), host, input); });
  if (outcome.end != ScanEnd::kFinished) {
    std::fprintf(stderr, "ERROR: the scan of %s did not finish\n", image.string().c_str());
    std::exit(1);
  }
  fs::remove_all(folder);
  *found_pictures = host.found;
  return seconds;
}

// The scan's loop as it was, without writing: the reader, and every candidate
// in the first `steps` bytes walked afresh over its whole window.
double PlainWalk(const fs::path& image, std::uint64_t steps, std::uint64_t* found_pictures) {
  int error = 0;
  NativeFile file = OpenForReading(image.native(), &error);
  FileSource source(file);
  RescueRun run = StartRescue(source, RescueOptions());
  FirstPassBytes first_pass(run);
  ImageReader reader(first_pass);
  std::uint64_t found = 0;
  const double seconds = Timed([&] {
    for (std::uint64_t step = 0; step < steps; step += 512) {
      const ByteSpan probe = reader.Bytes(step, 2);
      if (probe.size < 2) break;
      if (probe.data[0] != 0xFF || probe.data[1] != 0xD8) continue;
      const ByteSpan window = reader.Bytes(step, ImageReader::kWindowSize);
      if (JpegExtent(window.data, static_cast<std::uint32_t>(window.size)) != 0) ++found;
    }
  });
  *found_pictures = found;
  return seconds;
}

struct Subject {
  std::string name;
  fs::path image;
  std::uint64_t size;
  std::uint64_t plain_steps;  // what the plain walk steps through
  double scan = 0;            // seconds per GiB, medians
  double plain = 0;
  std::uint64_t plain_pictures = 0;  // candidates of the walked part with a picture
  std::uint64_t pictures = 0;        // found by the scan in the whole image
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  const fs::path data = fs::path(VELMORA_BENCH_DATA_DIR) / "patterns";
  fs::create_directories(data);
  const std::size_t size = options.size_mib << 20;
  const std::uint64_t plain_steps = std::uint64_t{options.plain_kib} << 10;

  const std::vector<std::pair<std::string, std::function<Bytes()>>> patterns = {
      {"zeros", [&] { return Bytes(size, 0); }},
      {"comment chain", [&] { return CommentChain(size, 0); }},
      {"SOI run", [&] { return SoiRun(size, 1); }},
      {"scan landings", [&] { return ScanLandings(size, 2); }},
      {"marker soup", [&] { return MarkerSoup(size, 3); }},
      {"restart run", [&] { return RestartRun(size); }},
      {"stuffed scan", [&] { return StuffedScan(size); }},
      {"segment mix", [&] { return SegmentMix(size, 4); }},
      {"short scans", [&] { return ShortScans(size, 5); }},
  };
  std::vector<Subject> subjects;
  for (const auto& pattern : patterns) {
    const bool zeros = pattern.first == "zeros";
    if (!zeros && !options.pattern.empty() && pattern.first != options.pattern) continue;
    const fs::path image = data / (pattern.first + "-" + std::to_string(options.size_mib) + "MiB.img");
    std::error_code error;
    if (fs::file_size(image, error) != size) WriteWholeFile(image, pattern.second());
    subjects.push_back({pattern.first, image, size, zeros ? size : plain_steps});
  }
  std::error_code error;
  const std::uint64_t card_size = fs::file_size(options.card, error);
  if (error) {
    std::fprintf(stderr, "scan_pattern_bench: no healthy card at %s (run scan_bench first)\n",
                 options.card.string().c_str());
    return 1;
  }
  subjects.push_back({"healthy card", options.card, card_size, card_size});
  for (const Subject& subject : subjects) ReadWholeFile(subject.image);  // into the page cache

  const fs::path folder = data / "pictures";
  std::vector<std::vector<double>> scans(subjects.size()), plains(subjects.size());
  for (int round = 0; round < options.repetitions; ++round) {
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      scans[i].push_back(Scan(subjects[i].image, folder, options.walk_ahead_threads,
                              &subjects[i].pictures) *
                         kGiB /
                         subjects[i].size);
      plains[i].push_back(PlainWalk(subjects[i].image, subjects[i].plain_steps,
                                    &subjects[i].plain_pictures) *
                          kGiB /
                          static_cast<double>(std::min(subjects[i].plain_steps, subjects[i].size)));
    }
  }
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    subjects[i].scan = Median(scans[i]);
    subjects[i].plain = Median(plains[i]);
  }
  const Subject& zeros = subjects.front();
  const Subject& card = subjects.back();
  std::printf("scan_pattern_bench: %zu MiB patterns, plain walk over the first %zu KiB of each, "
              "%d rounds; seconds per GiB (medians) and ratios\n",
              options.size_mib, options.plain_kib, options.repetitions);
  std::printf("%-14s %12s %9s %9s %12s %9s %9s %17s\n", "", "plain s/GiB", "/zeros", "/card",
              "scan s/GiB", "/zeros", "/card", "pictures");
  // pictures: found by the plain walk in its part / by the scan in the whole
  for (const Subject& s : subjects) {
    std::printf("%-14s %12.2f %9.1f %9.2f %12.3f %9.1f %9.2f %8llu/%-8llu\n", s.name.c_str(),
                s.plain, s.plain / zeros.plain, s.plain / card.plain, s.scan, s.scan / zeros.scan,
                s.scan / card.scan, static_cast<unsigned long long>(s.plain_pictures),
                static_cast<unsigned long long>(s.pictures));
  }
  return 0;
}
