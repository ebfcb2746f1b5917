// kzr calls PATH: every GL call of one display pass, one a line, floats exact.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "capture/capture.h"
#include "capture/text_form.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/pass_tasks.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "core/heap_copy.h"
#include "core/walk_names.h"

namespace kzr::cli {

namespace {

struct CallsOptions {
  std::string path;
  bool notes = false;
  pool::Bounds bounds;
};

void printLine(const std::string& line) {
  core::printOut(line);
  core::printOut("\n");
}

// The comment lines of kzr calls --notes: the table entry whose model the calls after it draw,
// and the encoding each strip was read with. No call's line starts with '#'.
class CallNotes : public capture::Consumer {
 public:
  void onModelEntry() override {
    const capture::WalkContext& walk = capture::state().walk;
    printLine("# " + core::entryName(walk.entry, walk.modelStart));
  }
  void onCall(const capture::Call& call) override {
    if (call.op != capture::Op::Begin) return;
    printLine(std::string("# strip, ") +
              core::stripEncodingName(capture::state().walk.stripCommand));
  }
};

// In the archive's own process, straight onto kzr's stdout: a listing can run to gigabytes.
core::Status printCalls(const std::string& path, bool notes) {
  if (core::Status readable = core::checkArchive(path); !readable) return readable;
  setArchivePath(path);
  core::readyHeapForCopy(path);
  // Attached first, so that a strip's note comes before its glBegin.
  CallNotes noted;
  std::optional<capture::Attach> notesAttached;
  if (notes) notesAttached.emplace(noted);
  capture::TextLog printed(printLine);
  capture::Attach attached(printed);
  displayArchive();
  return {};
}

int runCalls(const CallsOptions& options) {
  cli::PassTasks tasks;
  tasks.paths = {options.path};
  tasks.bounds = options.bounds;
  tasks.writesStandardOutput = true;
  tasks.work = [&options](std::size_t, const std::string& path) {
    return printCalls(path, options.notes);
  };
  return cli::runPasses(tasks);
}

}  // namespace

Subcommand addCallsCommand(CLI::App& kzr) {
  auto options = std::make_shared<CallsOptions>();
  CLI::App* calls = kzr.add_subcommand("calls", "the GL calls of one display pass");
  calls->footer(
      "Prints the GL calls of one display pass of the viewer over the archive at PATH, one a\n"
      "line, in order; floats are exact (a NaN is written as its bit pattern). With --notes, a\n"
      "comment line '# entry N, model at 0xOFFSET' comes before the calls of each model-table\n"
      "entry (the node names of kzr export) and '# strip, float' or '# strip, short' before\n"
      "each strip; without the lines that start with #, the listing is the same.\n\n"
      "Exit status: 0 when every call was printed, 1 when the archive cannot be read, the pass\n"
      "ran past --max-seconds or the listing cannot be written (the reason goes to stderr), 2\n"
      "for a usage error.");
  addArchive(*calls, options->path);
  calls->add_flag("--notes", options->notes, "comment lines naming each table entry and strip");
  addPoolBounds(*calls, options->bounds, true);
  return {calls, [options] { return runCalls(*options); }};
}

}  // namespace kzr::cli
