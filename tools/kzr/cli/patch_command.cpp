// kzr patch ARCHIVE EDITS -o OUT: changed positions and colours written back into a copy of the
// archive, every other byte kept (patch/patch_archive.h).
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/diagnostics.h"
#include "output/output_file.h"
#include "patch/patch_archive.h"
#include "pool/process_pool.h"

namespace kzr::cli {

namespace {

// Shared by the option bindings and the command's run, so the parsed request stays where PatchTask
// can refer to it.
struct PatchOptions {
  patch::PatchRequest request;
  pool::Bounds bounds{1, 0};  // one archive, one process
};

// One task: the output opened here before the archive's process starts, written by it, and
// renamed into place here once it ended well. Unlike the other subcommands' outputs, this one
// may be the archive itself: the new bytes replace it in one rename.
class PatchTask : public pool::PoolClient {
 public:
  explicit PatchTask(const patch::PatchRequest& request) : request_(request) {}

  // A dry run leaves output_ empty, and the later steps take that as nothing to write. Otherwise
  // both refusals come before open(), so a name that is refused is never opened for writing.
  core::Status prepare(std::size_t) override {
    if (request_.dryRun) return {};
    output_.emplace(request_.output);
    if (core::Status usable = output_->usable(); !usable) return usable;
    // Compares the file rather than the spelling of the name. ARCHIVE gets no such test, because
    // it may be replaced.
    if (output_->isFileAt(request_.edits)) {
      return core::failed(request_.output, "is the EDITS file, which kzr patch only reads");
    }
    return output_->open();
  }
  core::Status work(std::size_t, std::size_t) override {
    // The null pointer goes with a dry run, for which prepare() made no output.
    return patch::patchArchive(request_, output_ ? &*output_ : nullptr);
  }
  // A failed pass returns before commit(), so its output is not put in place. The failure itself
  // is not reported again here, which is why the status is empty. After a good pass, commit() runs
  // only if finish() succeeded, as an incomplete file must not take the place of OUT, which may be
  // the archive itself.
  core::Status finish(std::size_t, bool succeeded) override {
    if (!succeeded || !output_) return {};
    if (core::Status finished = output_->finish(); !finished) return finished;
    return output_->commit();
  }
  const std::string& subject(std::size_t) const override { return request_.archive; }
  // False for a dry run, whose list of changes then goes through the pool like any other task's
  // print.
  bool writesStandardOutput(std::size_t) const override {
    return output_ && output_->isStandardOutput();
  }

 private:
  // Borrowed, not copied: the request must outlive the task. runPatch() sees to that, as its
  // options last until runPool() returns.
  const patch::PatchRequest& request_;
  // Made in prepare() rather than the constructor, so that a failure over its name comes back as
  // the task's status.
  std::optional<output::OutputFile> output_;
};

int runPatch(const PatchOptions& options) {
  PatchTask task(options.request);
  return pool::runPool({1, options.bounds}, task);
}

}  // namespace

// Both lambdas below hold the shared options, so the references given to CLI11 stay good after
// this function returns and until the command has run.
Subcommand addPatchCommand(CLI::App& kzr) {
  auto options = std::make_shared<PatchOptions>();
  patch::PatchRequest& request = options->request;
  CLI::App* app = kzr.add_subcommand(
      "patch", "edited vertex positions and colours written back into a copy of the archive");
  app->footer(
      "Runs one display pass of the viewer over ARCHIVE and writes OUT: the archive's bytes\n"
      "with the positions and colours that EDITS changes in the vertex records the pass draws,\n"
      "every other byte kept. EDITS is a glTF file that 'kzr export --records' wrote and\n"
      "another program changed, or a JSON list [{\"record\": N, \"position\": [x, y, z],\n"
      "\"colour\": [r, g, b, a]}, ...] (position and colour each optional; N the record's file\n"
      "offset, the position in the archive's own coordinates, the colour four bytes 0-255).\n"
      "A position is written in its strip's encoding: a float's exact bits, or a whole number\n"
      "from -32768 to 32767 for a short strip (another value is refused, or rounded with\n"
      "--round). Refused, with nothing written: an edit of a colour the record does not hold,\n"
      "different edits of a record drawn more than once, a changed vertex count, triangles or\n"
      "node transform, a vertex without its record, or a record outside the archive or not\n"
      "drawn. OUT may be ARCHIVE itself; it is written beside its name and renamed into place.\n"
      "--dry-run lists each change (record, old value, new value) and writes nothing.\n\n"
      "Exit status: 0 when OUT was written (or the dry run listed), 1 when an edit is refused,\n"
      "a file cannot be read or written or the pass ran past --max-seconds (each reason goes\n"
      "to stderr), 2 for a usage error.");
  // CLI11 fills positionals in the order they are added, so ARCHIVE must be added before EDITS.
  addArchive(*app, request.archive, "ARCHIVE");
  app->add_option("EDITS", request.edits,
                  "EDITS.glb or EDITS.gltf from kzr export --records, or EDITS.json")
      ->required();
  // Not marked required, unlike addOutput()'s option, because a dry run does without it; the
  // callback below asks for it instead.
  CLI::Option* output =
      addOutputName(*app, request.output, "OUT.kzr, the patched archive; may be ARCHIVE itself");
  app->add_flag("--dry-run", request.dryRun, "list what would change; write nothing");
  addJson(*app, request.json, "the changes as one JSON object on stdout");
  app->add_flag("--round", request.round,
                "round positions of short-encoded strips to whole numbers rather than refuse");
  // There is no -j here, so jobs keeps the 1 that PatchOptions gives it.
  addMaxSeconds(*app, options->bounds.maxSeconds);
  // Runs when the subcommand's arguments have all been read, so -o and --dry-run may come in
  // either order. Giving both is allowed, and then OUT is not opened.
  app->parse_complete_callback([options, output] {
    if (!options->request.dryRun && output->count() == 0) {
      // A CLI::ParseError, which main() turns into a usage error with status 2 before any archive
      // is read.
      throw CLI::RequiredError("--output (or --dry-run)");
    }
  });
  return {app, [options] { return runPatch(*options); }};
}

}  // namespace kzr::cli
