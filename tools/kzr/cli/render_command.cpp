// kzr render: the picture the viewer's window shows for an archive, drawn offscreen into a PNG.
//
// The viewer's own start-up state, display pass and key handler run against the capture, which
// hands every GL call on to an offscreen Mesa context drawn as the window is: the passes, the
// clears and the blending are the window's, call for call.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/start_up.h"
#include "archive/archive.h"
#include "capture/capture.h"
#include "capture/gl_forward.h"
#include "cli/commands.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "core/pass_summary.h"
#include "core/walk_bound.h"
#include "offscreen/offscreen_context.h"
#include "output/archive_batch.h"
#include "output/png_file.h"
#include "output/process_pool.h"
#include "view/keys.h"

namespace {

struct RenderOptions {
  std::vector<std::string> paths;
  std::string output;
  std::string keys;
  bool fit = false;
  int size = offscreen::Context::WINDOW_SIDE;
  int jobs = 0;
  double maxSeconds = 0;
};

// The keys that bring the level into view, as kzr info counts them.
std::string fitKeys(const PassSummary& summary) {
  int presses = summary.fitPresses();
  return presses >= 0 ? std::string(presses, 'f') : std::string(-presses, 'h');
}

// What the window shows once it has opened on archivePath and `keys` have been typed: the
// first pass over the new window, then for each key the handler and the pass it asks for. A
// side other than the window's scales the viewport alone, as a resized window does.
std::vector<std::uint8_t> renderKeys(const std::string& keys, int side) {
  capture::resetState();  // GL's initial colour and the rest, as in a new process
  offscreen::Context window(side);
  capture::GlForward forward(offscreen::Context::resolve);
  capture::Attach attach(forward);
  initView();
  initBlending();
  displayArchive();
  for (unsigned char key : keys) {
    handleKey(key, 0, 0);
    displayArchive();
  }
  return window.rgbRows();
}

// llvmpipe rasterises in a thread per core besides the one that draws: shared out among the
// processes, counting the drawing thread, they keep the cores busy without crowding them. With
// a process per core, 0 rasterises in the drawing thread itself, the fastest measured. The
// user's own choice stands.
void shareRasteriserThreads(std::size_t processesAtOnce) {
  if (processesAtOnce <= 1) return;
  int threads = std::max(0, kzr::coreCount() / static_cast<int>(processesAtOnce) - 1);
  ::setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}

// One archive's picture, in its own process (kzr::runArchives).
kzr::Status renderArchive(const std::string& path, kzr::OutputFile& file,
                          const RenderOptions& options) {
  setArchivePath(path);
  std::int64_t size = kzr::fileSize(path);
  std::string keys = options.keys;
  bool longWalk = false;
  if (options.fit) {
    // The pass --fit summarises counts its walk too: no second walk to find that out.
    PassSummary summary = summarisePass();
    longWalk = summary.walksLong(size);
    keys = fitKeys(summary) + keys;
  } else {
    longWalk = size > 0 && passWalksMoreThan(kzr::longWalkBytes(size));
  }
  if (longWalk) kzr::warnOfLongWalk(path);
  return kzr::writeRgbPng(file, renderKeys(keys, options.size), options.size);
}

int runRender(const RenderOptions& options) {
  if (options.output == "-" && options.paths.size() > 1) {
    std::fprintf(stderr, "kzr: render: -o - takes one archive; see 'kzr render --help'\n");
    return 2;
  }
  kzr::BatchOptions batch;
  batch.paths = options.paths;
  batch.output = options.output;
  batch.extension = ".png";
  batch.kind = "picture";
  batch.verb = "draw";
  batch.jobs = options.jobs;
  batch.maxSeconds = options.maxSeconds;
  return kzr::runArchives<kzr::FileDestination>(
      batch, [&options](const std::string& path, kzr::FileDestination& destination,
                        std::size_t processesAtOnce) {
        shareRasteriserThreads(processesAtOnce);
        return renderArchive(path, destination.file(), options);
      });
}

}  // namespace

Subcommand addRenderCommand(CLI::App& kzr) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* render =
      kzr.add_subcommand("render", "the picture the window shows, as a PNG, without a display");
  render->footer(
      "Draws what the viewer's window shows for each archive into a PNG of 256x256 pixels (or\n"
      "N x N), 8-bit RGB, offscreen: the viewer's first display pass over the new window, then\n"
      "for each character of KEYS its key handler and the pass it asks for, as if the keys were\n"
      "typed into the window. With several archives, or when OUT is a folder, OUT is a folder\n"
      "(made if missing) that gets NAME.png for each archive NAME.kzr. Each picture is written\n"
      "beside its name and renamed into place once complete.\n\n"
      "Exit status: 0 when every picture was written, 1 when an archive cannot be read, a\n"
      "picture cannot be written or a drawing ran past --max-seconds (each reason goes to\n"
      "stderr; the other archives are still drawn), 2 for a usage error.");
  render->add_option("PATH", options->paths, "archives, as they would be typed at the prompt")
      ->required();
  render
      ->add_option("-o,--output", options->output,
                   "the PNG (- for standard output), or the folder for the PNGs")
      ->required()
      ->type_name("OUT");
  render->add_option("--keys", options->keys, "keys typed into the window, in order, e.g. wwwaa")
      ->type_name("KEYS");
  render->add_flag("--fit", options->fit, "first the presses of f (or h) that kzr info reports");
  render
      ->add_option("--size", options->size, "the picture's side: the window's view in N x N pixels")
      ->type_name("N")
      ->check(CLI::Range(16, 4096))
      ->default_val(offscreen::Context::WINDOW_SIDE);
  render
      ->add_option("-j,--jobs", options->jobs,
                   "archives drawn at once, one process each (default: one per core)")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  render
      ->add_option("--max-seconds", options->maxSeconds,
                   "no picture for an archive not drawn within S seconds")
      ->type_name("S")
      ->check(CLI::PositiveNumber);
  return {render, [options] { return runRender(*options); }};
}
