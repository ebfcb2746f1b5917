// kzr render: the picture the viewer's window shows for an archive, drawn offscreen into a PNG.
//
// The viewer's own start-up state, display pass and key handler run against the capture, which
// hands every GL call on to an offscreen Mesa context drawn as the window is: the passes, the
// clears and the blending are the window's, call for call.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/start_up.h"
#include "archive/archive.h"
#include "capture/capture.h"
#include "capture/gl_forward.h"
#include "cli/commands.h"
#include "cli/option_values.h"
#include "cli/options.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "core/heap_copy.h"
#include "core/pass_summary.h"
#include "offscreen/offscreen_context.h"
#include "offscreen/rasteriser_threads.h"
#include "output/archive_batch.h"
#include "output/output_names.h"
#include "output/png_file.h"
#include "pool/process_pool.h"
#include "view/keys.h"

namespace kzr::cli {

namespace {

struct RenderOptions {
  std::vector<std::string> paths;
  std::string output;
  std::string keys;
  bool fit = false;
  int size = offscreen::Context::WINDOW_SIDE;
  pool::Bounds bounds;
};

// The keys that bring the level into view, as kzr info counts them.
std::string fitKeys(const core::PassSummary& summary) {
  int presses = summary.fitPresses();
  return presses >= 0 ? std::string(presses, 'f') : std::string(-presses, 'h');
}

// GL's current colour, normal and texture coordinate set to `attributes`, as the calls of a pass
// that left them so would set them.
void setAttributes(capture::Consumer& gl, const capture::Attributes& attributes) {
  capture::Call color;
  color.op = capture::Op::Color;
  std::copy_n(attributes.color, 4, color.word);
  capture::Call normal;
  normal.op = capture::Op::Normal;
  std::memcpy(normal.word, attributes.normal, sizeof attributes.normal);
  capture::Call texCoord;
  texCoord.op = capture::Op::TexCoord;
  std::memcpy(texCoord.word, attributes.texCoord, sizeof attributes.texCoord);
  for (const capture::Call* call : {&color, &normal, &texCoord}) gl.onCall(*call);
}

// What the window shows once it has opened on archivePath and `keys` have been typed: the
// first pass over the new window, then for each key the handler and the pass it asks for. With
// `fit`, the presses of f (or h) that bring the level into view come first, counted from that
// first pass. A side other than the window's scales the viewport alone, as a resized window
// does.
//
// Every key clears the picture, and a pass walks alike under any view, so after a key only the
// last pass shows. It starts from the attributes the pass before it left, which are those any
// one pass leaves (each sets the same ones again) and which the capture keeps: the first pass
// then runs without the rasteriser, unless it may be the picture, the keys move the view and
// clear, and one pass draws. At most two passes, whatever the number of keys. The picture is
// left in `forward`'s context.
void drawKeys(const std::string& path, capture::GlForward& forward, std::string keys, bool fit) {
  std::optional<capture::Attach> drawing(std::in_place, forward);
  initView();
  initBlending();
  // Without keys of the user's the first pass may be the picture (with --fit, when the level
  // fits as it starts), and is drawn.
  bool firstPassDrawn = keys.empty();
  if (!firstPassDrawn) drawing.reset();
  // The window's first pass tells of a long walk.
  core::watchForLongWalk(path);
  {
    core::PassSummary summary;
    std::optional<capture::Attach> summarised;
    if (fit) summarised.emplace(summary);
    displayArchive();
    core::endLongWalkWatch();
    if (fit) keys = fitKeys(summary) + keys;
  }
  if (keys.empty()) return;
  if (!firstPassDrawn) {
    drawing.emplace(forward);
    setAttributes(forward, capture::state().attributes);
  }
  for (unsigned char key : keys) handleKey(key, 0, 0);
  displayArchive();
}

// llvmpipe rasterises in a thread per core besides the one that draws: shared out among the
// processes, counting the drawing thread, they keep the cores busy without crowding them. With
// a process per core, 0 rasterises in the drawing thread itself, the fastest measured. A picture
// is shared out in tiles of 64 pixels a side, so more threads than tiles (4 for a thumbnail of
// 128) only cost their start. Near a limit of processes or address space, only the threads
// there is room for. The user's own choice stands.
void shareRasteriserThreads(std::size_t processesAtOnce, int side) {
  int cores = pool::coreCount();
  int shared =
      processesAtOnce <= 1 ? cores : std::max(0, cores / static_cast<int>(processesAtOnce) - 1);
  int tilesAcross = (side + 63) / 64;
  int threads = offscreen::rasteriserThreadsRoom(std::min(shared, tilesAcross * tilesAcross));
  if (threads < cores) ::setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
}

// Where Mesa cannot go on it does not fail but hangs or dies: a rasteriser thread it cannot
// start it waits for at the first read of the picture, and under an address-space limit it may
// die inside EGL (a fault, or glibc's abort on its heap). The drawing's process then ends,
// saying why. Only a write and an _exit are safe in a signal handler, so that line is made
// beforehand.
class MesaFailureReport {
 public:
  explicit MesaFailureReport(const std::string& path) {
    archive() = path;
    const char* threads = std::getenv("LP_NUM_THREADS");
    if (threads == nullptr || std::atoi(threads) > 0) offscreen::whenThreadCannotStart(noThread);
    long space = offscreen::addressSpaceLimitMiB();
    if (space == 0) return;
    deathLine() = core::failureLine(
        {path, "Mesa's software renderer failed within an address space of at most " +
                   std::to_string(space) + " MiB (ulimit -v)"});
    for (int signal : {SIGSEGV, SIGBUS, SIGABRT}) std::signal(signal, died);
  }
  ~MesaFailureReport() { offscreen::whenThreadCannotStart(nullptr); }
  MesaFailureReport(const MesaFailureReport&) = delete;
  MesaFailureReport& operator=(const MesaFailureReport&) = delete;

 private:
  static std::string& archive() {
    static std::string path;
    return path;
  }
  static std::string& deathLine() {
    static std::string line;
    return line;
  }
  static void noThread() {
    pool::endTask(core::failed(
        archive(), "Mesa cannot start its rasteriser threads: " + offscreen::threadStartReason()));
  }
  static void died(int) {
    if (::write(STDERR_FILENO, deathLine().data(), deathLine().size()) < 0) ::_exit(1);
    ::_exit(1);
  }
};

// One archive's picture, in its own process (kzr::runArchives).
core::Status renderArchive(const std::string& path, output::OutputFile& file,
                           const RenderOptions& options) {
  setArchivePath(path);
  capture::resetState();  // GL's initial colour and the rest, as in a new process
  MesaFailureReport failureReport(path);
  offscreen::Context window(options.size);
  if (!window.ok()) return core::failed(path, window.failure());
  capture::GlForward forward(offscreen::Context::resolve);
  if (forward.missing() != nullptr)
    return core::failed(path, std::string("Mesa's OpenGL has no ") + forward.missing());
  // After Mesa's own start, whose blocks would otherwise take the room made for the copy.
  core::readyHeapForCopy(path);
  drawKeys(path, forward, options.keys, options.fit);
  return output::writeRgbPng(file, window.rgbRows(), options.size);
}

// One picture's name says PNG, as one export's says glTF, so that `-o x.glb` is not a PNG named
// x.glb.
const std::vector<OutputKind> PICTURES = {{".png", ""}};

// The name rule is for one archive's picture; several go into a folder, made if missing, and
// never onto standard output.
void checkOutput(const RenderOptions& options) {
  if (options.paths.size() != 1) {
    if (options.output == "-") throw CLI::ValidationError("-o - takes one archive");
    return;
  }
  if (auto problem = outputNameProblem(options.output, PICTURES)) {
    throw CLI::ValidationError("--output", *problem);
  }
}

int runRender(const RenderOptions& options) {
  output::BatchOptions batch;
  batch.paths = options.paths;
  batch.output = options.output;
  batch.extension = ".png";
  batch.kind = "picture";
  batch.verb = "draw";
  batch.bounds = options.bounds;
  return output::runArchives<output::FileDestination>(
      batch, [&options](const std::string& path, output::FileDestination& destination,
                        std::size_t processesAtOnce) {
        shareRasteriserThreads(processesAtOnce, options.size);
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
      "typed into the window. For one archive OUT ends in .png (in any case), or is - or a\n"
      "device; with several archives, or when OUT is a folder, OUT is a folder (made if\n"
      "missing) that gets NAME.png for each archive NAME.kzr. Each picture is written beside\n"
      "its name and renamed into place once complete; an empty file, as a thumbnail service\n"
      "makes one, is written in place.\n\n"
      "Exit status: 0 when every picture was written, 1 when an archive cannot be read, a\n"
      "picture cannot be written or a drawing ran past --max-seconds (each reason goes to\n"
      "stderr; the other archives are still drawn), 2 for a usage error.");
  addArchives(*render, options->paths);
  addOutput(*render, options->output, PICTURES);
  render->parse_complete_callback([options] { checkOutput(*options); });
  render->add_option("--keys", options->keys, "keys typed into the window, in order, e.g. wwwaa")
      ->type_name("KEYS");
  render->add_flag("--fit", options->fit, "first the presses of f (or h) that kzr info reports");
  render
      ->add_option("--size", options->size, "the picture's side: the window's view in N x N pixels")
      ->type_name("N")
      ->transform(cli::wholeNumberIn(16, 4096))
      ->default_val(offscreen::Context::WINDOW_SIDE);
  addPoolBounds(*render, options->bounds);
  return {render, [options] { return runRender(*options); }};
}

}  // namespace kzr::cli
