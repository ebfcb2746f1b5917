// kzr info PATH... and kzr calls PATH: what one display pass draws, as figures (in a table or
// as JSON) or call by call.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_input.h"
#include "capture/text_form.h"
#include "commands.h"
#include "json_text.h"
#include "pass_summary.h"
#include "walk_names.h"

namespace {

struct InfoOptions {
  std::vector<std::string> paths;
  bool json = false;
};

struct CallsOptions {
  std::string path;
  bool notes = false;
};

// The comment lines of kzr calls --notes: the table entry whose model the calls after it draw,
// and the encoding each strip was read with. No call's line starts with '#'.
class CallNotes : public capture::Consumer {
 public:
  explicit CallNotes(std::FILE* out) : out_(out) {}
  void onModelEntry() override {
    const capture::WalkContext& walk = capture::state().walk;
    std::fprintf(out_, "# %s\n", entryName(walk.entry, walk.modelStart).c_str());
  }
  void onCall(const capture::Call& call) override {
    if (call.op != capture::Op::Begin) return;
    std::fprintf(out_, "# strip, %s\n", stripEncodingName(capture::state().walk.stripCommand));
  }

 private:
  std::FILE* out_;
};

// Whether the viewer can read `path`; when it cannot, the reason is reported.
bool checkReadable(const std::string& path) {
  std::string reason = unreadableReason(path);
  if (reason.empty()) return true;
  std::fflush(stdout);  // the reason comes after the blocks before it, on a terminal too
  reportUnreadable(path, reason);
  return false;
}

// One pass over an archive that passed checkReadable(), and its size as the viewer measures it.
struct Summarised {
  PassSummary summary;
  std::int64_t fileSize;
};

Summarised summarise(const std::string& path) {
  setArchivePath(path);
  PassSummary summary = summarisePass();
  return {summary, fileSize(path)};
}

// On stderr, in either form: a pass that walks far more than the file makes every key slow.
void warnOfWork(const std::string& path, const Summarised& pass) {
  double walked = pass.summary.walkedPerFileByte(pass.fileSize);
  if (walked <= PassSummary::LONG_WALK_RATIO) return;
  std::fflush(stdout);
  std::fprintf(stderr,
               "kzr: %s: warning: one display pass walks %.0f times the file's bytes, and the "
               "viewer makes one on every key\n",
               printable(path).c_str(), walked);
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
    if (!checkReadable(path)) {
      status = 1;
      continue;
    }
    if (paths.size() > 1) std::printf("%s:\n", printable(path).c_str());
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
    std::string reason = unreadableReason(path);
    if (!reason.empty()) {
      reportUnreadable(path, reason);
      report["reason"] = reason;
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

int runCalls(const std::string& path, bool notes) {
  if (!checkReadable(path)) return 1;
  setArchivePath(path);
  // Attached first, so that a strip's note comes before its glBegin.
  CallNotes noted(stdout);
  std::optional<capture::Attach> notesAttached;
  if (notes) notesAttached.emplace(noted);
  capture::TextLog printed([](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  });
  capture::Attach attached(printed);
  displayArchive();
  return 0;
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

Subcommand addCallsCommand(CLI::App& kzr) {
  auto options = std::make_shared<CallsOptions>();
  CLI::App* calls = kzr.add_subcommand("calls", "the GL calls of one display pass");
  calls->footer(
      "Prints the GL calls of one display pass of the viewer over the archive at PATH, one a\n"
      "line, in order; floats are exact (a NaN is written as its bit pattern). With --notes, a\n"
      "comment line '# entry N, model at 0xOFFSET' comes before the calls of each model-table\n"
      "entry (the node names of kzr export) and '# strip, float' or '# strip, short' before\n"
      "each strip; without the lines that start with #, the listing is the same.");
  calls->add_option("PATH", options->path, "the archive, as it would be typed at the prompt")
      ->required();
  calls->add_flag("--notes", options->notes, "comment lines naming each table entry and strip");
  return {calls, [options] { return runCalls(options->path, options->notes); }};
}
