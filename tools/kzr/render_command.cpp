// kzr render: the picture the viewer's window shows for an archive, drawn offscreen into a PNG.
//
// The viewer's own start-up state, display pass and key handler run against the capture, which
// hands every GL call on to an offscreen Mesa context: the passes, the clears and the blending
// are the window's, call for call.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/start_up.h"
#include "archive/archive.h"
#include "archive_input.h"
#include "capture/capture.h"
#include "capture/gl_forward.h"
#include "commands.h"
#include "offscreen_window.h"
#include "output_file.h"
#include "pass_summary.h"
#include "png_file.h"
#include "view/keys.h"
#include "walk_bound.h"

namespace {

namespace fs = std::filesystem;

struct RenderOptions {
  std::vector<std::string> paths;
  std::string output;
  std::string keys;
  bool fit = false;
};

// The keys that bring the level into view, as kzr info counts them.
std::string fitKeys() {
  int presses = summarisePass().fitPresses();
  return presses >= 0 ? std::string(presses, 'f') : std::string(-presses, 'h');
}

// What the window shows once it has opened on archivePath and `keys` have been typed: the
// first pass over the new window, then for each key the handler and the pass it asks for.
std::vector<std::uint8_t> renderKeys(const std::string& keys) {
  capture::resetState();  // GL's initial colour and the rest, as in a new process
  kzr::OffscreenWindow window;
  capture::GlForward forward(kzr::OffscreenWindow::resolve);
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

void renderOne(const std::string& path, const std::string& picture, const RenderOptions& options) {
  setArchivePath(path);
  std::string keys = options.fit ? fitKeys() + options.keys : options.keys;
  kzr::writeRgbPng(picture, renderKeys(keys), kzr::OffscreenWindow::SIDE);
}

// One line on a terminal, rewritten for each archive; nothing when stderr is a file or a pipe.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() { clear(); }
  void show(std::size_t index, const std::string& path) {
    if (shown_)
      std::fprintf(stderr, "\r\033[K%zu of %zu: %s", index + 1, total_, printable(path).c_str());
  }
  // Before another message, so that it starts on a clean line.
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  std::size_t total_;
  bool shown_;
};

bool isFolder(const std::string& path) {
  std::error_code unknown;  // a path that cannot be looked at is no folder
  return fs::is_directory(path, unknown);
}

// Where each archive's picture goes: OUT itself for one archive, unless OUT is a folder; else
// FOLDER/NAME.png from the archive's name without its extension.
class Pictures {
 public:
  explicit Pictures(const RenderOptions& options)
      : output_(options.output),
        intoFolder_(options.paths.size() > 1 || isFolder(options.output)) {}

  bool intoFolder() const { return intoFolder_; }

  // Empty, with `clash` set to the earlier archive, when two archives would share a picture.
  std::string pictureFor(const std::string& path, std::string& clash) {
    if (!intoFolder_) return output_;
    std::string name = fs::path(path).stem().string() + ".png";
    auto [earlier, fresh] = taken_.emplace(name, path);
    if (!fresh) {
      clash = earlier->second;
      return {};
    }
    return (fs::path(output_) / name).string();
  }

 private:
  std::string output_;
  bool intoFolder_;
  std::map<std::string, std::string> taken_;
};

struct Failure {
  std::string path;    // the archive, or the picture that could not be written
  std::string reason;  // empty: none
};

// A picture must never replace an archive it was asked to draw (`-o level.kzr` by a slip),
// whatever names lead to it.
bool namesAnArchive(const std::string& picture, const std::vector<std::string>& paths) {
  kzr::OutputFile destination(picture);
  for (const std::string& path : paths) {
    if (destination.isFileAt(path)) return true;
  }
  return false;
}

// Drawing such an archive takes as long as the window takes for it, minutes for a few KiB.
void warnOfLongWalk(const std::string& path, Progress& progress) {
  std::int64_t size = fileSize(path);
  if (size <= 0 || !passWalksMoreThan(static_cast<std::int64_t>(PassSummary::FAR_MORE) * size))
    return;
  progress.clear();
  std::fprintf(stderr,
               "kzr: %s: warning: one display pass walks more than %.0f times the file's bytes; "
               "drawing it takes as long as the viewer takes for each key\n",
               printable(path).c_str(), PassSummary::FAR_MORE);
}

Failure renderArchive(const std::string& path, Pictures& pictures, const RenderOptions& options,
                      Progress& progress) {
  std::string reason = unreadableReason(path);
  if (!reason.empty()) return {path, reason};
  std::string clash;
  std::string picture = pictures.pictureFor(path, clash);
  if (picture.empty()) return {path, "same picture name as " + printable(clash)};
  if (namesAnArchive(picture, options.paths))
    return {picture, "is an archive to draw; not replaced"};
  setArchivePath(path);
  warnOfLongWalk(path, progress);
  try {
    renderOne(path, picture, options);
  } catch (const std::exception& e) {
    return {picture, e.what()};
  }
  return {};
}

int runRender(const RenderOptions& options) {
  if (options.output == "-" && options.paths.size() > 1) {
    std::fprintf(stderr, "kzr: render: -o - takes one archive; see 'kzr render --help'\n");
    return 2;
  }
  if (options.output == "-") {
    kzr::OutputFile standardOutput(options.output);
    if (!standardOutput.error().empty()) {
      reportUnreadable(options.output, standardOutput.error());
      return 1;
    }
  }
  Pictures pictures(options);
  if (pictures.intoFolder()) {
    std::error_code error;
    fs::create_directories(options.output, error);
    if (error) {
      reportUnreadable(options.output, error.message());
      return 1;
    }
  }
  Progress progress(options.paths.size());
  int status = 0;
  for (std::size_t i = 0; i < options.paths.size(); ++i) {
    progress.show(i, options.paths[i]);
    Failure failure = renderArchive(options.paths[i], pictures, options, progress);
    if (!failure.reason.empty()) {
      progress.clear();
      reportUnreadable(failure.path, failure.reason);
      status = 1;
    }
  }
  return status;
}

}  // namespace

Subcommand addRenderCommand(CLI::App& kzr) {
  auto options = std::make_shared<RenderOptions>();
  CLI::App* render =
      kzr.add_subcommand("render", "the picture the window shows, as a PNG, without a display");
  render->footer(
      "Draws what the viewer's window shows for each archive into a PNG of 256x256 pixels, 8-bit\n"
      "RGB, offscreen: the viewer's first display pass over the new window, then for each\n"
      "character of KEYS its key handler and the pass it asks for, as if the keys were typed\n"
      "into the window. With several archives, or when OUT is a folder, OUT is a folder (made\n"
      "if missing) that gets NAME.png for each archive NAME.kzr.\n\n"
      "Exit status: 0 when every picture was written, 1 when an archive cannot be read or a\n"
      "picture cannot be written (each reason goes to stderr; the other archives are still\n"
      "drawn), 2 for a usage error.");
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
  return {render, [options] { return runRender(*options); }};
}
