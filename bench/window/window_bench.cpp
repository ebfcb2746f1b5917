// kzr_bench_window [--sizes=1,16,128,256] [--rounds=7] [--passes=N]: the viewer itself in a real
// window on a virtual X server of its own, its passes driven by the space key (a redraw of the
// same view), beside a replay of the same pass's calls from memory in a window of the same size
// and state. Both run at once and take turns pass by pass; each pass is timed from its start to
// the end of glFinish, with the page faults of the whole process (pass_clock.h).
#include <X11/keysym.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/start_up.h"
#include "bench_archives.h"
#include "bench_stats.h"
#include "child_process.h"
#include "window_report.h"
#include "window_sides.h"
#include "x_driver.h"

namespace {

using namespace window_bench;

struct Options {
  std::vector<int> sizes{1, 16, 128, 256};
  int rounds = 7;
  int passes = 0;  // per side and round; 0: as passesFor chooses
};

Size prepare(int megabytes) {
  Size size{megabytes, bench::archiveFor(megabytes), {}, 0, {}};
  size.log = bench::benchFolder() + "/window-" + std::to_string(megabytes) + ".log";
  harness::ChildOptions quiet;
  quiet.captureOutput = false;
  if (harness::runChild({KZR_BENCH_RECORDER, size.archive.path, size.log}, quiet).exitCode != 0) {
    throw std::runtime_error("recording the pass failed");
  }
  size.logBytes = static_cast<long>(std::filesystem::file_size(size.log));
  return size;
}

Round measure(Display* display, const std::string& displayName, const Size& size, int passes,
              bool replayFirst) {
  std::vector<std::string> env{"DISPLAY=" + displayName,
                               std::string("LD_PRELOAD=") + KZR_WINDOW_CLOCK_LIB};
  std::vector<std::string> viewerEnv = env;
  viewerEnv.push_back("KZR_WINDOW_CLOCK_ARCHIVE=" + size.archive.path);
  Side viewer = startSide({KZR_VIEW}, viewerEnv, size.archive.path + "\n");
  Side replay = startSide({KZR_WINDOW_REPLAY, size.log, "320"}, env, "");
  awaitWindow(display, viewer, VIEWER_TITLE);
  awaitWindow(display, replay, "kzr replay");
  std::vector<Figures> viewerPasses, replayPasses;
  auto pass = [&](Side& side, std::vector<Figures>& passes) {
    xdrive::typeKey(display, side.window, XK_space);
    passes.push_back(side.next());
    std::fprintf(stderr, "  %s pass: %.1f ms, %ld faults\n", &side == &viewer ? "viewer" : "replay",
                 passes.back().ms, passes.back().faults);
  };
  for (int i = 0; i < passes; ++i) {
    if (replayFirst) pass(replay, replayPasses);
    pass(viewer, viewerPasses);
    if (!replayFirst) pass(replay, replayPasses);
  }
  stopSide(display, viewer);
  stopSide(display, replay);
  return {summary(viewerPasses), summary(replayPasses)};
}

// A pass of a small archive takes a few milliseconds, where one late wake-up of a thread shows:
// unless told otherwise, those rounds take more passes, so that each lasts about as long as one
// of 128 MiB.
int passesFor(int megabytes, int asked) {
  return asked > 0 ? asked : std::max(4, 128 / std::max(megabytes, 1));
}

int run(const Options& options) {
  std::vector<Size> sizes;
  for (int megabytes : options.sizes) sizes.push_back(prepare(megabytes));
  Server server;
  Display* display = xdrive::openDisplay(server.running.display);
  for (int r = 0; r < options.rounds; ++r) {
    // Sizes take turns within each round, so a change in the machine's load touches them all.
    for (Size& size : sizes) {
      size.rounds.push_back(measure(display, server.running.display, size,
                                    passesFor(size.megabytes, options.passes), r % 2 == 1));
      const Round& last = size.rounds.back();
      std::fprintf(stderr, "round %d, %d MiB: %.1f / %.1f ms\n", r + 1, size.megabytes,
                   last.viewer.ms, last.replay.ms);
    }
  }
  XCloseDisplay(display);
  std::fflush(stderr);
  report(sizes, options.rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string sizes;
  CLI::App app{"The viewer in a real window beside a replay of its pass"};
  app.add_option("--sizes", sizes, "archive sizes in MiB, ascending (default 1,16,128,256)");
  app.add_option("--rounds", options.rounds, "rounds, each a fresh viewer and replay per size")
      ->check(CLI::PositiveNumber);
  app.add_option("--passes", options.passes, "passes per side and round (default: by size)")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);
  try {
    if (!sizes.empty()) options.sizes = bench::parseSizeList(sizes, 4096);
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr_bench_window: %s\n", e.what());
    return 1;
  }
}
