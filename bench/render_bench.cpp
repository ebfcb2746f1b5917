// What `kzr render` costs a user beside what the window pays for one redraw: the whole command
// (a process started, the archive read, Mesa's context made, the passes, the PNG written) against
// one display pass of the viewer into an offscreen Mesa context like the window's, both timed in
// turn within each iteration.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_path/archive_path.h"
#include "bench_archives.h"
#include "bench_support.h"
#include "child_process.h"
#include "viewer_context.h"

namespace {

void finishedPass() {
  bench::shippedPass();
  glFinish();
}

// One `kzr render ARCHIVE -o PICTURE` as a user runs it; false when it fails.
bool renderCommand(const std::string& archive, const std::string& png) {
  return harness::runChild({KZR, "render", archive, "-o", png}).exitCode == 0;
}

void RenderOverPass(benchmark::State& state) {
  const bench::Archive& archive = bench::archiveFor(static_cast<int>(state.range(0)));
  setArchivePath(archive.path);
  std::string png = archive.path + ".png";
  bool ok = true;
  bench::PairTimes times = bench::timePair(
      state, [&] { ok = renderCommand(archive.path, png) && ok; }, finishedPass);
  if (!ok) {
    bench::fail(state, "kzr render failed");
    return;
  }
  bench::reportPair(state, times, "render_ms", "pass_ms", "render_over_pass");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (!bench::takeSuiteFlags(&argc, argv)) return 2;
    bench::makeViewerContext();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr_bench_render: %s\n", e.what());
    return 1;
  }
  bench::figureOverSizes(benchmark::RegisterBenchmark("RenderOverPass", RenderOverPass));
  return bench::runBenchmarks(argc, argv);
}
