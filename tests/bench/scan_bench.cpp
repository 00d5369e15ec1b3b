// Throughput and memory of the carving scan, against a plain sequential read of
// the same image measured in the same run.
//
// The image is a camera card as the scan sees it: real JPEG fixtures at
// 512-byte boundaries among random data and zero runs, kept with a content
// stamp under the data folder and reused while it matches. Both the image and
// a variant holding only the filler are read once (untimed), so every
// measurement runs from the page cache; then, in turn and several times:
//   - a plain read of the image into an 8 MiB buffer, through NativeFile as
//     the scan reads (pread here, _lseeki64 + _read on Windows);
//   - writing the planted pictures alone, from memory, with the calls the scan
//     writes with: what the output costs in any case;
//   - CarveImage on the image, writing into a fresh folder, checked against
//     what was planted (a mismatch ends the program with status 1);
//   - CarveImage on the filler variant: stepping and reading only.
// Medians are printed, with the resident memory of the process.
//
//   scan_bench [--size-mib=N] [--data-dir=DIR] [--repetitions=N] [--no-filler-image]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "carving/carving_scan.h"
#include "carving/native_file.h"
#include "tests/support/test_support.h"

#ifdef _WIN32
#define PSAPI_VERSION 2  // GetProcessMemoryInfo from kernel32, no psapi.dll
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kSector = 512;
constexpr std::size_t kChunk = 8 * kMiB;  // generation, warm-up and plain read
constexpr double kPictureShare = 0.45;    // of the image, on average
constexpr std::uint64_t kSeed = 0x56656C6D6F726131;
// Raised whenever the layout or the filler changes, so old images are redone.
constexpr int kLayoutVersion = 1;

struct Options {
  std::uint64_t size_mib = 1024;
  std::string data_dir = VELMORA_BENCH_DATA_DIR;
  int repetitions = 5;
  bool filler_image = true;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value_of = [&arg](const char* name) -> const char* {
      const std::size_t length = std::strlen(name);
      return arg.compare(0, length, name) == 0 ? arg.c_str() + length : nullptr;
    };
    if (const char* v = value_of("--size-mib=")) {
      options->size_mib = std::strtoull(v, nullptr, 10);
      if (options->size_mib < 16) return false;
    } else if (const char* d = value_of("--data-dir=")) {
      options->data_dir = d;
    } else if (const char* r = value_of("--repetitions=")) {
      options->repetitions = std::atoi(r);
      if (options->repetitions < 1) return false;
    } else if (arg == "--no-filler-image") {
      options->filler_image = false;
    } else {
      return false;
    }
  }
  return !options->data_dir.empty();
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MegabytesPerSecond(std::uint64_t bytes, double seconds) { return bytes / seconds / 1e6; }

double InMiB(std::uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }

// --- memory ------------------------------------------------------------------

// A buffer of whole pages straight from the system, returned to it when the
// object goes: the buffer of generating and reading through is then not
// resident while the scans run, so the scan's footprint can be told apart.
class PageBuffer {
 public:
  explicit PageBuffer(std::size_t size) : size_(size) {
#ifdef _WIN32
    data_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
#else
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = pages == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(pages);
#endif
    if (data_ == nullptr) {
      std::fprintf(stderr, "scan_bench: cannot obtain a buffer of %zu bytes\n", size);
      std::exit(1);
    }
  }
  ~PageBuffer() {
#ifdef _WIN32
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    munmap(data_, size_);
#endif
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_;
  std::size_t size_;
};

struct Residency {
  std::uint64_t current = 0;  // bytes resident now
  std::uint64_t peak = 0;     // the most ever resident in this process
};

Residency MeasureResidency() {
  Residency r;
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    r.current = counters.WorkingSetSize;
    r.peak = counters.PeakWorkingSetSize;
  }
#else
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long long total = 0, resident = 0;
    if (std::fscanf(statm, "%llu %llu", &total, &resident) == 2) {
      r.current = resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }
    std::fclose(statm);
  }
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0)
    r.peak = static_cast<std::uint64_t>(usage.ru_maxrss) << 10;
#endif
  return r;
}

// --- the image -----------------------------------------------------------------

// splitmix64: the filler word at any position, and the layout's choices.
std::uint64_t Finalize(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}
constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15u;

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Below(std::uint64_t n) { return Finalize(state_ += kGolden) % n; }

 private:
  std::uint64_t state_;
};

struct Fixture {
  const char* name;
  int weight;  // how often it is planted, relative to the others
  Bytes bytes;
};

std::vector<Fixture> LoadFixtures() {
  // Mostly photographs, some small pictures; the frame types the walk accepts.
  std::vector<Fixture> fixtures = {{"large.jpg", 45, {}},
                                   {"baseline.jpg", 20, {}},
                                   {"progressive.jpg", 10, {}},
                                   {"restart.jpg", 5, {}},
                                   {"thumb.jpg", 20, {}}};
  for (Fixture& f : fixtures) f.bytes = LoadFixture(f.name);
  return fixtures;
}

enum class Fill : std::uint8_t { kRandom, kZero, kPicture };

struct Segment {
  std::uint64_t start;
  std::uint64_t length;
  Fill fill;
  int fixture;  // for kPicture
};

struct Layout {
  std::vector<Segment> segments;  // in order, covering the whole image
  std::vector<Segment> pictures;  // the kPicture segments
  std::uint64_t picture_bytes = 0;
};

void AddSegment(Layout* layout, std::uint64_t start, std::uint64_t end, Fill fill, int fixture) {
  if (end > start) layout->segments.push_back(Segment{start, end - start, fill, fixture});
}

// Pictures at sector boundaries with gaps between them that are random data,
// zeros, or random data and then zeros, so that pictures fill kPictureShare of
// the image on average. Without pictures the same places hold random data.
Layout PlanImage(std::uint64_t size, const std::vector<Fixture>& fixtures, bool with_pictures) {
  int total_weight = 0;
  double mean_picture = 0;
  for (const Fixture& f : fixtures) {
    total_weight += f.weight;
    mean_picture += static_cast<double>(f.weight) * f.bytes.size();
  }
  mean_picture /= total_weight;
  const auto gap_sectors_limit =
      static_cast<std::uint64_t>(2 * mean_picture * (1 - kPictureShare) / kPictureShare / kSector);

  Random random(kSeed);
  Layout layout;
  std::uint64_t position = 0;
  while (position < size) {
    std::uint64_t next = (position + kSector - 1) / kSector * kSector;
    next += kSector * random.Below(gap_sectors_limit + 1);
    int pick = static_cast<int>(random.Below(static_cast<std::uint64_t>(total_weight)));
    int fixture = 0;
    while (pick >= fixtures[fixture].weight) pick -= fixtures[fixture++].weight;
    const std::uint64_t picture_size = fixtures[fixture].bytes.size();
    if (next + picture_size > size) next = size;

    const std::uint64_t split = position + (next - position) * random.Below(65) / 64;
    switch (random.Below(3)) {
      case 0:
        AddSegment(&layout, position, next, Fill::kRandom, 0);
        break;
      case 1:
        AddSegment(&layout, position, next, Fill::kZero, 0);
        break;
      default:
        AddSegment(&layout, position, split, Fill::kRandom, 0);
        AddSegment(&layout, split, next, Fill::kZero, 0);
        break;
    }
    if (next == size) break;
    AddSegment(&layout, next, next + picture_size, with_pictures ? Fill::kPicture : Fill::kRandom,
               fixture);
    position = next + picture_size;
  }
  for (const Segment& s : layout.segments) {
    if (s.fill != Fill::kPicture) continue;
    layout.pictures.push_back(s);
    layout.picture_bytes += s.length;
  }
  return layout;
}

void FillRandom(std::uint8_t* out, std::uint64_t position, std::size_t count) {
  while (count > 0) {
    const std::uint64_t word = Finalize(kSeed + (position / 8 + 1) * kGolden);
    const std::size_t skip = static_cast<std::size_t>(position % 8);
    const std::size_t take = std::min<std::size_t>(8 - skip, count);
    std::memcpy(out, reinterpret_cast<const std::uint8_t*>(&word) + skip, take);
    out += take;
    position += take;
    count -= take;
  }
}

// The image's bytes [start, start + count).
void FillChunk(const Layout& layout, const std::vector<Fixture>& fixtures, std::uint64_t start,
               std::size_t count, std::uint8_t* out) {
  auto segment =
      std::upper_bound(layout.segments.begin(), layout.segments.end(), start,
                       [](std::uint64_t position, const Segment& s) { return position < s.start; });
  --segment;
  const std::uint64_t end = start + count;
  for (std::uint64_t position = start; position < end; ++segment) {
    const std::uint64_t piece_end = std::min(segment->start + segment->length, end);
    const auto piece = static_cast<std::size_t>(piece_end - position);
    std::uint8_t* to = out + (position - start);
    switch (segment->fill) {
      case Fill::kZero:
        std::memset(to, 0, piece);
        break;
      case Fill::kRandom:
        FillRandom(to, position, piece);
        break;
      case Fill::kPicture:
        std::memcpy(to, fixtures[segment->fixture].bytes.data() + (position - segment->start),
                    piece);
        break;
    }
    position = piece_end;
  }
}

// A 64-bit digest of a byte stream, the same however the stream is cut.
class ContentHash {
 public:
  void Add(const std::uint8_t* data, std::size_t size) {
    length_ += size;
    while (size > 0 && pending_ > 0 && pending_ < 8) {
      partial_[pending_++] = *data++;
      --size;
    }
    if (pending_ == 8) {
      Word(partial_);
      pending_ = 0;
    }
    for (; size >= 8; data += 8, size -= 8) Word(data);
    while (size > 0) {
      partial_[pending_++] = *data++;
      --size;
    }
  }
  std::uint64_t Value() const {
    std::uint64_t tail = 0;
    std::memcpy(&tail, partial_, pending_);
    return Finalize(state_ ^ Finalize(tail + length_));
  }

 private:
  void Word(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    state_ = (state_ ^ word) * kGolden;
    state_ ^= state_ >> 29;
  }
  std::uint64_t state_ = 0;
  std::uint64_t length_ = 0;
  std::uint8_t partial_[8] = {};
  std::size_t pending_ = 0;
};

std::uint64_t DigestOf(const Bytes& bytes) {
  ContentHash hash;
  hash.Add(bytes.data(), bytes.size());
  return hash.Value();
}

std::string Hex(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// What the stamp says before its content line: the layout and its inputs.
std::string StampHeader(std::uint64_t size, const std::vector<Fixture>& fixtures,
                        const Layout& layout) {
  ContentHash places;
  for (const Segment& s : layout.segments) {
    const std::uint64_t fields[3] = {s.start, static_cast<std::uint64_t>(s.fill),
                                     static_cast<std::uint64_t>(s.fixture)};
    places.Add(reinterpret_cast<const std::uint8_t*>(fields), sizeof fields);
  }
  std::string header = "velmora scan_bench image, layout " + std::to_string(kLayoutVersion) +
                       "\nsize " + std::to_string(size) + "\n";
  for (const Fixture& f : fixtures) {
    header += "fixture " + std::string(f.name) + " " + std::to_string(f.bytes.size()) + " " +
              Hex(DigestOf(f.bytes)) + "\n";
  }
  header += "pictures " + std::to_string(layout.pictures.size()) + " " +
            std::to_string(layout.picture_bytes) + " " + Hex(places.Value()) + "\n";
  return header;
}

struct ImageFile {
  fs::path path;
  fs::path stamp;
  std::uint64_t size;
  Layout layout;
  std::string header;
};

// Reads the whole file once: into the page cache, and its digest.
bool ReadThrough(const fs::path& path, std::uint64_t* bytes, std::uint64_t* digest) {
  int error = 0;
  NativeFile file = OpenForReading(path.native(), &error);
  if (!file.IsOpen()) return false;
  PageBuffer buffer(kChunk);
  ContentHash hash;
  std::uint64_t offset = 0;
  for (;;) {
    const std::int64_t count = file.ReadAt(offset, buffer.data(), buffer.size());
    if (count < 0) return false;
    if (count == 0) break;
    hash.Add(buffer.data(), static_cast<std::size_t>(count));
    offset += static_cast<std::uint64_t>(count);
  }
  *bytes = offset;
  *digest = hash.Value();
  return true;
}

bool Fail(const std::string& what) {
  std::fprintf(stderr, "scan_bench: %s\n", what.c_str());
  return false;
}

bool Generate(const ImageFile& image, const std::vector<Fixture>& fixtures, std::uint64_t* digest) {
  std::error_code error;
  fs::remove(image.stamp, error);
  fs::remove(image.path, error);
  const fs::space_info space = fs::space(image.path.parent_path(), error);
  if (!error && space.available < image.size + 256 * kMiB) {
    return Fail("not enough free space for " + image.path.string() + ": " +
                std::to_string(space.available / kMiB) + " MiB available, " +
                std::to_string(image.size / kMiB + 256) + " MiB needed (see --data-dir)");
  }
  int open_error = 0;
  NativeFile out = CreateExclusive(image.path.native(), &open_error);
  if (!out.IsOpen()) return Fail("cannot create " + image.path.string());
  PageBuffer buffer(kChunk);
  ContentHash hash;
  for (std::uint64_t start = 0; start < image.size; start += kChunk) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, image.size - start));
    FillChunk(image.layout, fixtures, start, count, buffer.data());
    hash.Add(buffer.data(), count);
    if (!out.WriteAll(buffer.data(), count)) return Fail("cannot write " + image.path.string());
  }
  if (!out.Close()) return Fail("cannot write " + image.path.string());
  *digest = hash.Value();
  const std::string stamp = image.header + "content " + Hex(*digest) + "\n";
  WriteWholeFile(image.stamp, Bytes(stamp.begin(), stamp.end()));
  return true;
}

// Makes sure the image exists as planned, reusing it when its stamp and its
// content agree, and leaves it in the page cache.
bool Prepare(const ImageFile& image, const std::vector<Fixture>& fixtures) {
  const std::string expected_prefix = image.header + "content ";
  std::error_code error;
  std::string stamp;
  if (fs::exists(image.stamp, error) && fs::file_size(image.path, error) == image.size && !error) {
    const Bytes bytes = ReadWholeFile(image.stamp);
    stamp.assign(bytes.begin(), bytes.end());
  }
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t size = 0, digest = 0;
  if (stamp.compare(0, expected_prefix.size(), expected_prefix) == 0 &&
      ReadThrough(image.path, &size, &digest) && size == image.size &&
      stamp.substr(expected_prefix.size()) == Hex(digest) + "\n") {
    std::printf("  reused (stamp and content match; read through in %.1f s)\n", Seconds(started));
    return true;
  }
  std::uint64_t written = 0;
  if (!Generate(image, fixtures, &written)) return false;
  const double generated = Seconds(started);
  if (!ReadThrough(image.path, &size, &digest) || size != image.size || digest != written) {
    return Fail(image.path.string() + " does not read back as it was written");
  }
  std::printf("  generated in %.1f s, read through in %.1f s\n", generated,
              Seconds(started) - generated);
  return true;
}

// --- the measurements ------------------------------------------------------------

// The buffer comes from the heap, as the scan's does, so that both pay the
// same for fresh pages (the first reads into new pages are slow).
double PlainRead(const fs::path& path, std::uint64_t expected_size) {
  const auto started = std::chrono::steady_clock::now();
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kChunk]);
  int error = 0;
  NativeFile file = OpenForReading(path.native(), &error);
  std::uint64_t offset = 0;
  for (std::int64_t count;
       file.IsOpen() && (count = file.ReadAt(offset, buffer.get(), kChunk)) > 0;) {
    offset += static_cast<std::uint64_t>(count);
  }
  const double seconds = Seconds(started);
  if (offset != expected_size) {
    Fail("the plain read of " + path.string() + " ended at " + std::to_string(offset));
    std::exit(1);
  }
  return seconds;
}

void FreshFolder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

fs::path PicturePath(const fs::path& folder, int number) {
  return folder / PictureFileName(number);
}

// Writes the planted pictures as the scan would, from memory: the output's own cost.
double WritePicturesAlone(const Layout& layout, const std::vector<Fixture>& fixtures,
                          const fs::path& folder) {
  FreshFolder(folder);
  const auto started = std::chrono::steady_clock::now();
  int number = 0;
  for (const Segment& s : layout.pictures) {
    int error = 0;
    NativeFile file = CreateExclusive(PicturePath(folder, ++number).native(), &error);
    const Bytes& bytes = fixtures[s.fixture].bytes;
    if (!file.IsOpen() || !file.WriteAll(bytes.data(), bytes.size()) || !file.Close()) {
      Fail("cannot write pictures into " + folder.string());
      std::exit(1);
    }
  }
  const double seconds = Seconds(started);
  FreshFolder(folder);
  return seconds;
}

// Writes into a folder, keeps quiet, and samples the resident memory.
class BenchHost : public ScanHost {
 public:
  BenchHost(const AbortFlag& abort, const fs::path& destination)
      : ScanHost(abort), destination_(destination.native()) {}

  NativePath TempFolder() override { return destination_; }
  bool DestinationFolder(NativePath* folder) override {
    *folder = destination_;
    return true;
  }
  void ReplaceLog(const char* text) override { log_ = text; }
  void AddLog(const char* text) override { log_ = text; }
  void Diagnostic(DiagnosticStream stream, const char* text) override {
    if (stream == DiagnosticStream::kError) errors_ += text;
  }
  void Progress(std::uint64_t step_position, std::uint32_t) override {
    // Every 64 MiB, from the point where the first reads have filled the buffer.
    if (step_position % (64 * kMiB) != 4 * kMiB) return;
    largest_resident_ = std::max(largest_resident_, MeasureResidency().current);
  }

  const std::string& log() const { return log_; }
  const std::string& errors() const { return errors_; }
  std::uint64_t largest_resident() const { return largest_resident_; }

 private:
  NativePath destination_;
  std::string log_;
  std::string errors_;
  std::uint64_t largest_resident_ = 0;
};

// One scan of `image` into a fresh `folder`, checked against what was
// planted: the pictures, in order, each of its planted size.
double Scan(const ImageFile& image, const fs::path& folder, std::uint64_t* largest_resident) {
  FreshFolder(folder);
  AbortFlag abort{0};
  BenchHost host(abort, folder);
  const auto started = std::chrono::steady_clock::now();
  const ScanOutcome outcome = CarveImage(image.path.native(), host);
  const double seconds = Seconds(started);
  *largest_resident = std::max(*largest_resident, host.largest_resident());

  const std::size_t planted = image.layout.pictures.size();
  std::string wrong;
  if (outcome.end != ScanEnd::kFinished || outcome.read_failed) {
    wrong = "the scan did not finish: " + host.log() + host.errors();
  } else if (outcome.bytes_scanned != image.size) {
    wrong = "the scan ended at " + std::to_string(outcome.bytes_scanned);
  } else if (outcome.pictures_written != planted) {
    wrong = std::to_string(outcome.pictures_written) + " pictures written, " +
            std::to_string(planted) + " planted";
  }
  for (std::size_t i = 0; wrong.empty() && i < planted; ++i) {
    const fs::path picture = PicturePath(folder, static_cast<int>(i + 1));
    std::error_code error;
    const std::uint64_t size = fs::file_size(picture, error);
    if (error || size != image.layout.pictures[i].length) {
      wrong = picture.string() + " is not the planted picture at offset " +
              std::to_string(image.layout.pictures[i].start);
    }
  }
  if (!wrong.empty()) {
    Fail("ERROR: the scan of " + image.path.string() + " is broken: " + wrong);
    std::exit(1);
  }
  FreshFolder(folder);
  return seconds;
}

void PrintPlanted(const ImageFile& image, const std::vector<Fixture>& fixtures) {
  std::vector<int> counts(fixtures.size(), 0);
  for (const Segment& s : image.layout.pictures) ++counts[s.fixture];
  std::printf("  %zu pictures planted, %" PRIu64 " bytes (%.1f MB, %.1f %% of the image):",
              image.layout.pictures.size(), image.layout.picture_bytes,
              image.layout.picture_bytes / 1e6, 100.0 * image.layout.picture_bytes / image.size);
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    std::printf("%s %d %s", i == 0 ? "" : ",", counts[i], fixtures[i].name);
  }
  std::printf("\n");
}

// One round's figures, in the order of the table's columns; the last two only
// with the filler image (filler < 0 without it).
using Row = std::vector<double>;

Row Figures(std::uint64_t size, double read, double write, double scan, double filler) {
  Row row = {MegabytesPerSecond(size, read), MegabytesPerSecond(size, scan), read / scan,
             write * 1e3, (read + write) / scan};
  if (filler >= 0) {
    row.push_back(MegabytesPerSecond(size, filler));
    row.push_back(read / filler);
  }
  return row;
}

struct Column {
  const char* title;
  int width;
  int decimals;
};
constexpr Column kColumns[] = {
    {"read MB/s", 12, 1},  {"scan MB/s", 12, 1},   {"scan/read", 10, 3},  {"write pics ms", 14, 1},
    {"scan/bound", 11, 3}, {"filler MB/s", 14, 1}, {"filler/read", 12, 3}};

void PrintHeader(bool with_filler) {
  std::printf("\n%5s", "round");
  for (std::size_t i = 0; i < (with_filler ? 7u : 5u); ++i) {
    std::printf(" %*s", kColumns[i].width, kColumns[i].title);
  }
  std::printf("\n");
}

void PrintRow(const char* label, const Row& row) {
  std::printf("%5s", label);
  for (std::size_t i = 0; i < row.size(); ++i) {
    std::printf(" %*.*f", kColumns[i].width, kColumns[i].decimals, row[i]);
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: scan_bench [--size-mib=N (16 or more; default 1024)] [--data-dir=DIR]\n"
                 "                  [--repetitions=N (default 5)] [--no-filler-image]\n");
    return 2;
  }
  const fs::path data_dir = fs::path(options.data_dir).make_preferred();
  const fs::path out_dir = data_dir / "scan-out";
  std::error_code error;
  fs::create_directories(data_dir, error);
  if (error) {
    Fail("cannot create " + data_dir.string());
    return 1;
  }

  std::vector<Fixture> fixtures = LoadFixtures();
  const std::uint64_t size = options.size_mib * kMiB;
  const std::string size_name = std::to_string(options.size_mib) + "MiB";
  std::vector<ImageFile> images;
  for (const bool with_pictures : {true, false}) {
    if (!with_pictures && !options.filler_image) break;
    const fs::path path =
        data_dir / ((with_pictures ? "scan-image-" : "filler-image-") + size_name + ".img");
    Layout layout = PlanImage(size, fixtures, with_pictures);
    std::string header = StampHeader(size, fixtures, layout);
    images.push_back(
        ImageFile{path, fs::path(path) += ".stamp", size, std::move(layout), std::move(header)});
  }

  std::printf(
      "scan_bench: the carving scan against a plain read of the same image, from the page "
      "cache; MB = 10^6 bytes\n");
  for (const ImageFile& image : images) {
    std::printf("%s: %" PRIu64 " bytes (%.0f MiB)\n", image.path.string().c_str(), image.size,
                InMiB(image.size));
    if (!Prepare(image, fixtures)) return 1;
    PrintPlanted(image, fixtures);
  }
  const ImageFile& pictures_image = images[0];
  const ImageFile* filler_image = images.size() > 1 ? &images[1] : nullptr;

  const Residency before = MeasureResidency();
  std::uint64_t largest_resident = 0;
  std::vector<Row> rows;
  PrintHeader(filler_image != nullptr);
  // Round 0 settles the heap and the caches; it is printed, not counted.
  for (int round = 0; round <= options.repetitions; ++round) {
    const double read = PlainRead(pictures_image.path, size);
    const double write = WritePicturesAlone(pictures_image.layout, fixtures, out_dir);
    const double scan = Scan(pictures_image, out_dir, &largest_resident);
    const double filler = filler_image ? Scan(*filler_image, out_dir, &largest_resident) : 0;
    const Row row = Figures(size, read, write, scan, filler_image ? filler : -1);
    PrintRow(round == 0 ? "0*" : std::to_string(round).c_str(), row);
    if (round > 0) rows.push_back(row);
  }
  Row medians;
  for (std::size_t column = 0; column < rows[0].size(); ++column) {
    std::vector<double> values;
    for (const Row& row : rows) values.push_back(row[column]);
    medians.push_back(Median(values));
  }
  PrintRow("med", medians);
  std::printf(
      "\n0*:         a first round, not counted in the medians\n"
      "read:       a plain sequential read, 8 MiB at a time, through NativeFile\n"
      "scan:       CarveImage writing the pictures; scan/read is the ratio of the two rates\n"
      "write pics: writing the %zu planted pictures alone, from memory\n"
      "scan/bound: the scan's rate against reading and writing the pictures, one after the other\n",
      pictures_image.layout.pictures.size());
  if (filler_image) std::printf("filler:     CarveImage on the image without pictures\n");
  std::printf("every scan wrote the %zu planted pictures, in order and of their planted sizes%s\n",
              pictures_image.layout.pictures.size(),
              filler_image ? "; the filler image gave none" : "");

  fs::remove_all(out_dir, error);
  const Residency after = MeasureResidency();
  std::printf(
      "memory: resident before the scans %.1f MiB, largest seen during the scans %.1f MiB "
      "(+%.1f MiB), peak of the process %.1f MiB\n",
      InMiB(before.current), InMiB(largest_resident),
      InMiB(largest_resident > before.current ? largest_resident - before.current : 0),
      InMiB(after.peak));
  return 0;
}
