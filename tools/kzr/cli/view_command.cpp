// kzr view [--watch] [--keys KEYS] PATH [GLUT options]: opens the viewer on PATH, as if PATH were
// typed at its prompt.
//
// The viewer takes its path only from its console, so this puts the path line into a pipe,
// makes the pipe the viewer's standard input and becomes the viewer: its exit status and its
// signals are the caller's to see, as when the viewer is started by hand. With --watch or
// --keys a helper is forked first, which types into the viewer's window (watch/watcher.h).
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/view_checks.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "watch/watcher.h"

namespace kzr::cli {

namespace {

namespace fs = std::filesystem;

struct ViewOptions {
  std::string path;
  std::vector<std::string> glutOptions;
  bool watch = false;
  std::string keys;
};

// The viewer's line read ends the path at a line feed and takes a CR LF ending as the line's
// end, so such a path would reach it as another path.
std::string lineReason(const std::string& path) {
  if (path.find('\n') != std::string::npos) return "holds a line feed, which ends the path line";
  if (!path.empty() && path.back() == '\r')
    return "ends in a carriage return, which the viewer takes as the line's end";
  return "";
}

bool isExecutable(const fs::path& file) {
  std::error_code unknown;
  return fs::is_regular_file(file, unknown) && access(file.c_str(), X_OK) == 0;
}

// The viewer beside this kzr, as installed and as built. Never $PATH: some other kzr-view
// there would be opened in this one's name.
fs::path findViewer() {
  std::error_code unknown;
  fs::path self = fs::read_symlink("/proc/self/exe", unknown);
  if (unknown) return {};
  fs::path beside = self.parent_path() / "kzr-view";
  return isExecutable(beside) ? beside : fs::path();
}

// kzr view's usage line ends in what it hands to GLUT, which no option of its own describes.
class ViewUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    usage.insert(usage.find_last_not_of('\n') + 1, " [GLUT options]");
    return usage;
  }
};

// What kzr view needs beyond the descriptors it was started with: the path's pipe, after which
// the viewer's window opened, with and without --watch, on a virtual display.
constexpr int DESCRIPTORS_OF_THE_VIEWER = 2;

// Standard input becomes a pipe that holds the path line and then ends, as a typed line
// followed by the end of the console's input. A path the viewer takes (under 4096 bytes) and
// its line feed fit the pipe's buffer, so the write cannot block.
bool feedPathLine(const std::string& path) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  std::string line = path + "\n";
  bool written = write(ends[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  bool closed = close(ends[1]) == 0;
  if (!written || !closed) {
    close(ends[0]);
    return false;
  }
  // Started with no standard input at all, the pipe's read end is already descriptor 0.
  if (ends[0] == STDIN_FILENO) return fcntl(STDIN_FILENO, F_SETFD, 0) == 0;
  bool moved = dup2(ends[0], STDIN_FILENO) == STDIN_FILENO;
  close(ends[0]);
  return moved;
}

// kzr's own options among GLUT's would be dropped without a word (GLUT ignores what it does not
// know), and the user would wait for redraws that never come.
std::string misplacedOption(const std::vector<std::string>& glutOptions) {
  for (const std::string& option : glutOptions) {
    if (option == "--watch" || option == "--keys") return option;
  }
  return "";
}

int runView(const ViewOptions& options) {
  std::string misplaced = misplacedOption(options.glutOptions);
  if (!misplaced.empty()) {
    std::fprintf(stderr,
                 "kzr: view: %s goes before PATH and the GLUT options; see 'kzr view --help'\n",
                 misplaced.c_str());
    return 2;
  }
  std::string reason = lineReason(options.path);
  if (!reason.empty()) return core::reported(core::failed(options.path, reason));
  if (core::reported(cli::viewRefusal(options.path, options.glutOptions)) != 0) return 1;
  fs::path viewer = findViewer();
  if (viewer.empty()) {
    std::fprintf(stderr, "kzr: there is no kzr-view beside kzr\n");
    return 1;
  }
  if (!feedPathLine(options.path)) {
    core::reportGeneral("cannot hand the path to the viewer: " +
                        core::systemReason(errno, DESCRIPTORS_OF_THE_VIEWER));
    return 1;
  }
  std::vector<char*> argv;
  std::string name = "kzr-view";
  argv.push_back(name.data());
  std::vector<std::string> glut = options.glutOptions;
  for (std::string& option : glut) argv.push_back(option.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  watch::startHelper({options.path, options.watch, options.keys, options.glutOptions});
  execv(viewer.c_str(), argv.data());
  std::fprintf(stderr, "kzr: cannot start %s: %s\n", core::printable(viewer.string()).c_str(),
               std::strerror(errno));
  return 1;
}

}  // namespace

Subcommand addViewCommand(CLI::App& kzr) {
  auto options = std::make_shared<ViewOptions>();
  CLI::App* view = kzr.add_subcommand("view", "opens the viewer's window on an archive");
  // Everything after PATH belongs to GLUT (-display :1, -geometry 512x512).
  view->prefix_command();
  view->formatter(std::make_shared<ViewUsage>());
  view->footer(
      "Starts kzr-view and types PATH at its prompt; every argument after PATH goes to GLUT\n"
      "(-display :1, -geometry 512x512). The viewer is the kzr-view beside kzr, never one found\n"
      "on $PATH. A PATH that kzr info refuses, that holds a line feed or ends in a carriage\n"
      "return, or that names kzr's standard input (/dev/stdin), is refused before any window\n"
      "opens, and so is a standard output that is a pipe nobody reads.\n\n"
      "With --keys, KEYS are typed into the window once it is first drawn: it opens at the\n"
      "view kzr render --keys KEYS draws. With --watch, the window is cleared and drawn again\n"
      "whenever PATH is written, replaced or removed (a removed file draws black). Both are\n"
      "typed by a small process beside the viewer, into the viewer's window alone; it ends\n"
      "with the viewer. A folder that cannot be watched gives one warning; the window opens.\n\n"
      "Exit status: the viewer's once it has started; 1 when PATH is refused or the viewer\n"
      "cannot be started (the reason goes to stderr), 2 for a usage error.");
  view->add_flag("--watch", options->watch, "redraw the window whenever PATH changes on disk");
  view->add_option("--keys", options->keys,
                   "keys typed into the window once it is drawn, e.g. wwwaa")
      ->type_name("KEYS");
  view->add_option("PATH", options->path, "the archive, as it would be typed at the prompt")
      ->required();
  return {view, [options, view] {
            options->glutOptions = view->remaining();
            return runView(*options);
          }};
}

}  // namespace kzr::cli
