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
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/view_checks.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "notify/desktop_notice.h"
#include "watch/watcher.h"

namespace kzr::cli {

namespace {

namespace fs = std::filesystem;

struct ViewOptions {
  std::string path;
  std::vector<std::string> glutOptions;
  std::vector<std::string> afterPath;  // as CLI11 took them; glutOptions ends in them
  bool watch = false;
  std::string keys;
};

// The viewer's line read ends the path at a line feed and takes a CR LF ending as the line's
// end, so such a path would reach it as another path.
std::optional<std::string> lineReason(const std::string& path) {
  if (path.find('\n') != std::string::npos) return "holds a line feed, which ends the path line";
  if (!path.empty() && path.back() == '\r')
    return "ends in a carriage return, which the viewer takes as the line's end";
  return std::nullopt;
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
std::optional<std::string> misplacedOption(const std::vector<std::string>& glutOptions) {
  for (const std::string& word : glutOptions) {
    std::string option = word.substr(0, word.find('='));
    if (option == "--watch" || option == "--keys") return option;
  }
  return std::nullopt;
}

// A user with no terminal to read stderr on (the archive opened from a file manager, which
// drops it) sees nothing happen: the line goes to the desktop's notifications too.
void alsoOnDesktop(const std::string& line, const std::string& path = "") {
  if (isatty(STDERR_FILENO)) return;
  std::string name = fs::path(path).filename().string();
  notify::showOnDesktop(
      {name.empty() ? "The archive was not opened" : "Not opened: " + core::printable(name),
       line.substr(0, line.find_last_not_of('\n') + 1)});
}

// Says why the viewer does not start, with `status`.
int refuse(const std::string& line, int status, const std::string& path = "") {
  core::printErr(line);
  alsoOnDesktop(line, path);
  return status;
}

int refuse(const core::Status& refusal, const std::string& path) {
  return refuse(core::failureLine(refusal.failure()), 1, path);
}

int runView(const ViewOptions& options) {
  if (auto reason = lineReason(options.path)) {
    return refuse(core::failed(options.path, *reason), options.path);
  }
  core::Status refusal = cli::viewRefusal(options.path, options.glutOptions);
  if (!refusal) return refuse(refusal, options.path);
  fs::path viewer = findViewer();
  if (viewer.empty()) return refuse("kzr: there is no kzr-view beside kzr\n", 1);
  if (!feedPathLine(options.path)) {
    return refuse("kzr: cannot hand the path to the viewer: " +
                      core::SystemError::last().reason(DESCRIPTORS_OF_THE_VIEWER) + "\n",
                  1, options.path);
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
  return refuse("kzr: cannot start " + core::printable(viewer.string()) + ": " +
                    core::SystemError::last().reason() + "\n",
                1, options.path);
}

}  // namespace

Subcommand addViewCommand(CLI::App& kzr) {
  auto options = std::make_shared<ViewOptions>();
  CLI::App* view = kzr.add_subcommand("view", "opens the viewer's window on an archive");
  // Every word after PATH belongs to GLUT (-display :1, -geometry 512x512), kzr's own options
  // among them; words before PATH that are no option of kzr's are kept for the refusal that
  // names GLUT options put before PATH.
  view->positionals_at_end();
  view->prefix_command();
  view->footer(
      "Starts kzr-view and types PATH at its prompt; every argument after PATH goes to GLUT\n"
      "(-display :1, -geometry 512x512), and --watch or --keys there is a usage error. The\n"
      "viewer is the kzr-view beside kzr, never one found on $PATH. A PATH that kzr info\n"
      "refuses, that holds a line feed or ends in a carriage return, or that names kzr's\n"
      "standard input (/dev/stdin), is refused before any window opens, and so is a standard\n"
      "output that is a pipe nobody reads. With no terminal on stderr (opened from a file\n"
      "manager), a refusal is also a desktop notification.\n\n"
      "With --keys, KEYS are typed into the window once it is first drawn: it opens at the\n"
      "view kzr render --keys KEYS draws. With --watch, the window is cleared and drawn again\n"
      "whenever PATH is written, replaced or removed (a removed file draws black), or leads\n"
      "elsewhere: a link or a folder on the way changed. Both are typed by a small process\n"
      "beside the viewer, into the viewer's window alone; it ends with the viewer. A folder\n"
      "that cannot be watched gives one warning; the window opens.\n\n"
      "Exit status: the viewer's once it has started; 1 when PATH is refused or the viewer\n"
      "cannot be started (the reason goes to stderr), 2 for a usage error.");
  view->add_flag("--watch", options->watch, "redraw the window whenever PATH changes on disk");
  view->add_option("--keys", options->keys,
                   "keys typed into the window once it is drawn, e.g. wwwaa")
      ->type_name("KEYS");
  addArchive(*view, options->path);
  view->add_option("GLUT options", options->afterPath, "the viewer's own arguments, handed to GLUT")
      ->type_name("");
  // kzr's own options among GLUT's are a usage error, said as every other one is.
  view->parse_complete_callback([options, view] {
    options->glutOptions = view->remaining();
    options->glutOptions.insert(options->glutOptions.end(), options->afterPath.begin(),
                                options->afterPath.end());
    if (auto misplaced = misplacedOption(options->glutOptions)) {
      throw CLI::ValidationError(*misplaced + " goes before PATH and the GLUT options");
    }
  });
  return {view, [options] { return runView(*options); },
          [options](const std::string& line) { alsoOnDesktop(line, options->path); }};
}

}  // namespace kzr::cli
