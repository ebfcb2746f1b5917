// kzr info PATH...: what one display pass draws, as figures, in a table or as JSON.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/pass_tasks.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "core/json_text.h"
#include "core/pass_summary.h"

namespace kzr::cli {

namespace {

struct InfoOptions {
  std::vector<std::string> paths;
  bool json = false;
  pool::Bounds bounds;
};

// One pass over an archive that passed checkArchive(), and its size as the viewer measures it.
struct Summarised {
  core::PassSummary summary;
  std::int64_t fileSize;
};

Summarised summarise(const std::string& path) {
  setArchivePath(path);
  core::PassSummary summary = core::summarisePass();
  return {summary, core::fileSize(path)};
}

// On stderr, in either form, after the figures: a pass that walks far more than the file
// makes every key slow.
void warnOfWork(const std::string& path, const Summarised& pass) {
  if (pass.summary.walksLong(pass.fileSize)) core::warnOfLongWalk(path);
}

// One archive prints its table alone; several print each under a "PATH:" line and a blank line
// after it, as ls does for folders. In the archive's own process.
core::Status printInfo(const std::string& path, bool several) {
  if (core::Status readable = core::checkArchive(path); !readable) return readable;
  Summarised pass = summarise(path);
  if (several) std::printf("%s:\n", core::printable(path).c_str());
  pass.summary.print(stdout);
  pass.summary.printWork(stdout, pass.fileSize);
  if (several) std::printf("\n");
  warnOfWork(path, pass);
  return {};
}

int runInfo(const InfoOptions& options) {
  cli::PassTasks tasks;
  tasks.paths = options.paths;
  tasks.bounds = options.bounds;
  bool several = options.paths.size() > 1;
  tasks.work = [several](std::size_t, const std::string& path) { return printInfo(path, several); };
  return cli::runPasses(tasks);
}

// One archive's element of the JSON array, on stdout in its own process: the figures, or the
// reason it has none.
core::Status printInfoJson(const std::string& path) {
  nlohmann::ordered_json report = {{"path", path}};
  core::Status readable = core::checkArchive(path);
  if (!readable) {
    report["reason"] = readable.reason();
  } else {
    Summarised pass = summarise(path);
    report.update(pass.summary.toJson(pass.fileSize));
    warnOfWork(path, pass);
  }
  // Paths are bytes; one that is not UTF-8 is written with replacement characters.
  std::fputs(core::jsonText(report).c_str(), stdout);
  return readable;
}

// One array for any number of archives, one element a line, so that a script reads every
// answer the same way and a long catalogue stays easy to grep; an archive stopped or lost
// gets the reason the pool gives.
int runInfoJson(const InfoOptions& options) {
  cli::PassTasks tasks;
  tasks.paths = options.paths;
  tasks.bounds = options.bounds;
  tasks.work = [](std::size_t, const std::string& path) { return printInfoJson(path); };
  const std::size_t count = options.paths.size();
  tasks.passedOn = [&options, count](std::size_t task, bool, std::string printed,
                                     const std::string& stopped) {
    if (!stopped.empty() || printed.empty()) {
      nlohmann::ordered_json report = {{"path", options.paths[task]}, {"reason", stopped}};
      printed = core::jsonText(report);
    }
    return printed + (task + 1 < count ? ",\n" : "\n");
  };
  core::printOut("[\n");
  int status = cli::runPasses(tasks);
  core::printOut("]\n");
  return status;
}

}  // namespace

Subcommand addInfoCommand(CLI::App& kzr) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* info = kzr.add_subcommand("info", "what one display pass draws, in numbers");
  info->footer(
      "Prints what one display pass of the viewer draws for each archive: strips, vertices and\n"
      "strips without a vertex for each encoding, the box of the finite positions, the range of\n"
      "the colours, how many presses of f (or h) make the box fit the view, and the work of the\n"
      "pass. With several archives, each table follows a line PATH: and ends with a blank line.\n\n"
      "Exit status: 0 when every archive was reported, 1 when an archive cannot be read or its\n"
      "pass ran past --max-seconds (each reason goes to stderr; the other archives are still\n"
      "reported), 2 for a usage error.");
  addArchives(*info, options->paths);
  addJson(*info, options->json,
          "one JSON array with an object per archive, in order (keys in kzr(1))");
  addPoolBounds(*info, options->bounds, true);
  return {info, [options] { return options->json ? runInfoJson(*options) : runInfo(*options); }};
}

}  // namespace kzr::cli
