// kzr calls PATH: every GL call of one display pass, one a line, floats exact.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "capture/capture.h"
#include "capture/text_form.h"
#include "cli/commands.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "core/walk_names.h"

namespace {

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

int runCalls(const std::string& path, bool notes) {
  if (kzr::reported(kzr::checkArchive(path)) != 0) return 1;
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
