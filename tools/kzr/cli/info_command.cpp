// kzr info PATH...: what one display pass draws, as figures, in a table or as JSON.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "core/json_text.h"
#include "core/pass_summary.h"

namespace {

struct InfoOptions {
  std::vector<std::string> paths;
  bool json = false;
};

// One pass over an archive that passed checkReadable(), and its size as the viewer measures it.
struct Summarised {
  PassSummary summary;
  std::int64_t fileSize;
};

Summarised summarise(const std::string& path) {
  setArchivePath(path);
  PassSummary summary = summarisePass();
  return {summary, kzr::fileSize(path)};
}

// On stderr, in either form: a pass that walks far more than the file makes every key slow.
void warnOfWork(const std::string& path, const Summarised& pass) {
  if (pass.summary.walksLong(pass.fileSize)) kzr::warnOfLongWalk(path);
}

void printInfo(const std::string& path) {
  Summarised pass = summarise(path);
  pass.summary.print(stdout);
  pass.summary.printWork(stdout, pass.fileSize);
  warnOfWork(path, pass);
}

// One archive prints its table alone; several print each under a "PATH:" line and a blank line
// after it, as ls does for folders.
int runInfo(const std::vector<std::string>& paths) {
  int status = 0;
  for (const std::string& path : paths) {
    // The reason comes after the blocks before it, on a terminal too.
    if (kzr::reported(kzr::checkArchive(path)) != 0) {
      status = 1;
      continue;
    }
    if (paths.size() > 1) std::printf("%s:\n", kzr::printable(path).c_str());
    printInfo(path);
    if (paths.size() > 1) std::printf("\n");
  }
  return status;
}

// One element a line, so that a long catalogue stays easy to grep and to read.
void printJsonArray(const nlohmann::ordered_json& elements) {
  std::fputs("[\n", stdout);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // Paths are bytes; one that is not UTF-8 is written with replacement characters.
    std::string line = jsonText(elements[i]);
    std::fprintf(stdout, "%s%s\n", line.c_str(), i + 1 < elements.size() ? "," : "");
  }
  std::fputs("]\n", stdout);
}

// One array for any number of archives, so that a script reads every answer the same way.
int runInfoJson(const std::vector<std::string>& paths) {
  int status = 0;
  nlohmann::ordered_json reports = nlohmann::ordered_json::array();
  for (const std::string& path : paths) {
    nlohmann::ordered_json report = {{"path", path}};
    if (kzr::Status readable = kzr::checkArchive(path); !readable) {
      kzr::report(readable.failure());
      report["reason"] = readable.reason();
      status = 1;
    } else {
      Summarised pass = summarise(path);
      report.update(pass.summary.toJson(pass.fileSize));
      warnOfWork(path, pass);
    }
    reports.push_back(std::move(report));
  }
  printJsonArray(reports);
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
      "pass. With several archives, each table follows a line PATH: and ends with a blank line.\n"
      "An archive that cannot be read gets its reason on stderr; the others are still reported,\n"
      "and the exit status is 1.");
  info->add_option("PATH", options->paths, "archives, as they would be typed at the prompt")
      ->required();
  info->add_flag("--json", options->json,
                 "one JSON array with an object per archive, in order (keys in docs/kzr.md)");
  return {info, [options] {
            return options->json ? runInfoJson(options->paths) : runInfo(options->paths);
          }};
}
