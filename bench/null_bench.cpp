// Benchmarks of the decoder against a GL that does nothing (null_gl.cpp): its own cost, the
// stream primitive in a process without threads, its scaling and its memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive_path/archive_path.h"
#include "bench_archives.h"
#include "bench_support.h"

namespace {

// The floor for a pass: read the file into a fresh heap copy, as the pass does, then touch
// every byte once more.
void readAndCopy(const char* path, unsigned char* second) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
  if (copy != nullptr &&
      std::fread(copy, 1, static_cast<std::size_t>(size), file) == static_cast<std::size_t>(size)) {
    std::memcpy(second, copy, static_cast<std::size_t>(size));
  }
  std::free(copy);
  std::fclose(file);
  benchmark::DoNotOptimize(second);
}

void R2_PassOverReadAndCopy(benchmark::State& state) {
  const bench::Archive& archive = bench::archiveFor(static_cast<int>(state.range(0)));
  setArchivePath(archive.path);
  std::vector<unsigned char> second(archive.size);
  bench::PairTimes times = bench::timePair(
      state, bench::shippedPass, [&] { readAndCopy(archive.path.c_str(), second.data()); });
  bench::reportPair(state, times, "pass_ms", "read_copy_ms", "R2");
}

void R3_GetcOverUnlocked_NoContext(benchmark::State& state) {
  setArchivePath(bench::archiveFor(static_cast<int>(state.range(0))).path);
  bench::PairTimes times = bench::timePair(state, bench::lockedPass, bench::shippedPass);
  bench::reportPair(state, times, "getc_ms", "unlocked_ms", "R3");
  state.counters["threads"] = bench::threadCount();
}

void R4_Scaling_NullGl(benchmark::State& state) { bench::runScaling(state, bench::shippedPass); }

void R5_PeakMemory_NullGl(benchmark::State& state) { bench::runPeakRss(state); }

}  // namespace

int main(int argc, char** argv) {
  if (bench::runPeakRssChild(argc, argv, nullptr)) return 0;
  if (!bench::takeSuiteFlags(&argc, argv)) return 2;
  bench::figureOverSizes(
      benchmark::RegisterBenchmark("R2_PassOverReadAndCopy", R2_PassOverReadAndCopy));
  bench::figureOverSizes(
      benchmark::RegisterBenchmark("R3_GetcOverUnlocked_NoContext", R3_GetcOverUnlocked_NoContext));
  bench::figure(benchmark::RegisterBenchmark("R4_Scaling_NullGl", R4_Scaling_NullGl));
  bench::figureOverSizes(benchmark::RegisterBenchmark("R5_PeakMemory_NullGl", R5_PeakMemory_NullGl))
      ->Iterations(1);
  return bench::runBenchmarks(argc, argv);
}
