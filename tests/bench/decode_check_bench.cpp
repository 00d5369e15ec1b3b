// The decoding check alone, on the encoder's pictures from memory: bytes a
// second of whole streams decoded (Google Benchmark's bytes_per_second).
//   - Run: as the scan checks a candidate, keeping marks for a join;
//   - Trial: a copy that keeps no marks, as a continuation is tried;
//   - Pieces: the stream in 4 KiB pieces, as clusters of a file apart.
// Every run must come out complete; a verdict other than that stops the
// benchmark with an error, so a fast wrong decoder shows no figure.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "carving/jpeg_decode_check.h"
#include "tests/support/test_support.h"

namespace {

const char* const kPictures[] = {"large.jpg",       "baseline.jpg",     "restart.jpg",
                                 "progressive.jpg", "sampling-444.jpg", "grey.jpg"};

std::vector<StreamPiece> PiecesOf(const Bytes& bytes, std::uint64_t piece_size) {
  std::vector<StreamPiece> pieces;
  for (std::uint64_t at = 0; at < bytes.size(); at += piece_size) {
    pieces.push_back(StreamPiece{bytes.data() + at, std::min<std::uint64_t>(piece_size, bytes.size() - at)});
  }
  return pieces;
}

enum class Way { kRun, kTrial, kPieces };

void Decode(benchmark::State& state, const std::string& name, Way way) {
  const Bytes bytes = LoadFixture(name);
  const std::vector<StreamPiece> pieces =
      PiecesOf(bytes, way == Way::kPieces ? 4096 : bytes.size());
  JpegDecodeCheck trial;
  trial.StopRecordingMarks();
  for (auto _ : state) {
    DecodeResult result;
    if (way == Way::kTrial) {
      JpegDecodeCheck copy = trial;
      result = copy.Run(pieces);
    } else {
      JpegDecodeCheck check;
      result = check.Run(pieces);
    }
    if (result.verdict != DecodeVerdict::kComplete || result.end != bytes.size()) {
      state.SkipWithError(("not complete: " + std::string(result.reason)).c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

const bool kRegistered = [] {
  for (const char* name : kPictures) {
    benchmark::RegisterBenchmark((std::string("Run/") + name).c_str(), Decode, name, Way::kRun)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Trial/large.jpg", Decode, "large.jpg", Way::kTrial)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Pieces/large.jpg", Decode, "large.jpg", Way::kPieces)
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
