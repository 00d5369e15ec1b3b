// What the checked, zero-filled formatting costs over a bare snprintf into the
// same 1000-byte buffer (the baseline), for one picture path.
#include "carving/fixed_text.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const char* const kFolder = "C:\\Users\\someone\\Pictures\\Holiday 2026 recovered";

void BM_SnprintfBaseline(benchmark::State& state) {
  char path[1000];
  int number = 0;
  for (auto _ : state) {
    std::snprintf(path, sizeof path, "%s\\MyRestored_%04d.jpg", kFolder, ++number);
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_SnprintfBaseline);

void BM_FormatFixed(benchmark::State& state) {
  char path[1000];
  int number = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatFixed(path, "%s\\MyRestored_%04d.jpg", kFolder, ++number));
    benchmark::DoNotOptimize(path);
  }
}
BENCHMARK(BM_FormatFixed);

}  // namespace
