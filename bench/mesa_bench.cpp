// Benchmarks of the decoder drawing into a real Mesa context (kzr render's offscreen one, the
// viewer's 256x256 RGB picture and drawing state): against a replay of its own calls, the stream
// primitive once Mesa's threads exist, the scaling and the memory with GL.
#include <GL/gl.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_path/archive_path.h"
#include "bench_archives.h"
#include "bench_support.h"
#include "capture/replay.h"
#include "child_process.h"
#include "viewer_context.h"

namespace {

void finishedPass() {
  bench::shippedPass();
  glFinish();
}

void finishedLockedPass() {
  bench::lockedPass();
  glFinish();
}

// The calls of one pass over `archive`, recorded by kzr_bench_record.
capture::PassLog recordedCalls(const std::string& archive) {
  std::string log = archive + ".calls";
  harness::ChildResult recorder = harness::runChild({KZR_BENCH_RECORDER, archive, log});
  if (recorder.exitCode != 0) throw std::runtime_error("recorder failed: " + recorder.err);
  capture::LogRead read = capture::readPassLog(log);
  if (read.failure) throw std::runtime_error(read.failure->reason);
  return read.log;
}

// The replay stands in for the pass only if it draws the same picture.
bool sameDrawing(const capture::PassLog& calls) {
  glClear(GL_COLOR_BUFFER_BIT);
  finishedPass();
  std::vector<std::uint8_t> drawn = bench::viewerPicture();
  glClear(GL_COLOR_BUFFER_BIT);
  capture::replay(calls);
  glFinish();
  return drawn == bench::viewerPicture();
}

void R1_PassOverReplay(benchmark::State& state) {
  const bench::Archive& archive = bench::archiveFor(static_cast<int>(state.range(0)));
  setArchivePath(archive.path);
  capture::PassLog calls;
  try {
    calls = recordedCalls(archive.path);
  } catch (const std::exception& e) {
    bench::fail(state, e.what());
    return;
  }
  if (!sameDrawing(calls)) {
    bench::fail(state, "the replay draws another picture than the pass");
    return;
  }
  bench::PairTimes times = bench::timePair(state, finishedPass, [&] {
    capture::replay(calls);
    glFinish();
  });
  bench::reportPair(state, times, "pass_ms", "replay_ms", "R1");
}

void R3_GetcOverUnlocked_WithContext(benchmark::State& state) {
  setArchivePath(bench::archiveFor(static_cast<int>(state.range(0))).path);
  bench::PairTimes times = bench::timePair(state, finishedLockedPass, finishedPass);
  bench::reportPair(state, times, "getc_ms", "unlocked_ms", "R3");
  state.counters["threads"] = bench::threadCount();
}

void R4_Scaling_Mesa(benchmark::State& state) { bench::runScaling(state, finishedPass); }

void R5_PeakMemory_Mesa(benchmark::State& state) { bench::runPeakRss(state); }

}  // namespace

int main(int argc, char** argv) {
  try {
    if (bench::runPeakRssChild(argc, argv, bench::makeViewerContext)) return 0;
    if (!bench::takeSuiteFlags(&argc, argv)) return 2;
    bench::makeViewerContext();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr_bench_mesa: %s\n", e.what());
    return 1;
  }
  bench::figureOverSizes(benchmark::RegisterBenchmark("R1_PassOverReplay", R1_PassOverReplay));
  bench::figureOverSizes(benchmark::RegisterBenchmark("R3_GetcOverUnlocked_WithContext",
                                                      R3_GetcOverUnlocked_WithContext));
  bench::figure(benchmark::RegisterBenchmark("R4_Scaling_Mesa", R4_Scaling_Mesa));
  bench::figureOverSizes(benchmark::RegisterBenchmark("R5_PeakMemory_Mesa", R5_PeakMemory_Mesa))
      ->Iterations(1);
  return bench::runBenchmarks(argc, argv);
}
