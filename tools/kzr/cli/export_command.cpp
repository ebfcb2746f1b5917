// kzr export PATH... -o OUT: what one display pass draws, as a glTF 2.0 scene.
//
// The viewer's own pass runs once against the capture; the scene is built from its calls, so
// nothing here reads the archive's bytes.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "capture/capture.h"
#include "cli/commands.h"
#include "cli/option_values.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "core/heap_copy.h"
#include "core/vertex_sources.h"
#include "gltf/export_capture.h"
#include "gltf/gltf_scene.h"
#include "gltf/gltf_writer.h"
#include "html/page_export.h"
#include "output/archive_batch.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "pool/process_pool.h"

namespace kzr::cli {

namespace {

struct ExportOptions {
  std::vector<std::string> paths;
  std::string output;
  bool zUp = false;
  bool records = false;  // each vertex's record offset, for kzr patch
  bool html = false;     // pages into the folder, not .glb files
  double maxSeconds = 0;
};

// Ends the export the moment the builder has given up (past 4 GiB, or its spill file failed):
// the pass it would wait for draws nothing more into the file.
class GiveUpWatch : public capture::Consumer {
 public:
  explicit GiveUpWatch(const gltf::SceneBuilder& builder) : builder_(builder) {}
  void onCall(const capture::Call& call) override {
    if (call.op == capture::Op::End) check();
  }
  void onModelEntry() override { check(); }

 private:
  void check() const {
    if (!builder_.status()) pool::endTask(builder_.status());
  }
  const gltf::SceneBuilder& builder_;
};

// The name says which form is written, so a name that says neither (`-o level.obj`) is refused
// rather than given binary glTF under it. A folder is left to the write, which names the reason.
// Standard output (`-`, `/dev/stdout`), a device or a FIFO has no form in its name, and takes
// binary glTF.
std::string outputNameProblem(const std::string& output) {
  if (output::takesAnyName(output)) return "";
  if (gltf::isGlbPath(output) || gltf::isGltfPath(output)) return "";
  if (html::isPagePath(output)) return "";
  return "must end in .glb (binary glTF), .gltf (JSON and .bin) or .html (a page): " + output;
}

// Pages: one archive's output named NAME.html, or a folder's with --html.
bool writesPages(const ExportOptions& options) {
  if (output::intoFolder(options.paths, options.output)) return options.html;
  return html::isPagePath(options.output);
}

// A page shows the viewer's own view, so it has no up; --html names the form of a folder's files.
std::string pageOptionProblem(const ExportOptions& options) {
  if (writesPages(options) && options.zUp) {
    return "--z-up is for glTF files; a page shows the viewer's own view";
  }
  if (writesPages(options) && options.records) return "--records is for glTF files, not pages";
  if (options.html && !writesPages(options)) return "--html writes pages: name the file NAME.html";
  return "";
}

void reportLeftOut(const std::string& path, const gltf::ExportCounts& counts) {
  if (counts.nonFiniteVertices == 0) return;
  std::fprintf(stderr, "kzr: %s: %lld %s with an infinite or NaN coordinate left out\n",
               core::printable(path).c_str(), static_cast<long long>(counts.nonFiniteVertices),
               counts.nonFiniteVertices == 1 ? "vertex" : "vertices");
}

// On standard output the line would land inside the file. kzr passes it on only once the
// files are in place.
void reportWritten(const std::string& output, const gltf::ExportCounts& counts,
                   bool toStandardOutput) {
  std::fprintf(toStandardOutput ? stderr : stdout, "%s: %lld nodes, %lld meshes, %lld triangles\n",
               core::printable(output).c_str(), static_cast<long long>(counts.nodes),
               static_cast<long long>(counts.meshes), static_cast<long long>(counts.triangles));
}

// One archive's scene, in its own process (kzr::runArchives): one display pass of the viewer
// over it, its buffer spilled beside the files.
core::Status exportArchive(const std::string& path, gltf::SceneFiles& files,
                           const ExportOptions& options) {
  setArchivePath(path);
  core::readyHeapForCopy(path);
  output::SpillFile buffer(files.bufferDestination());
  if (!buffer.status()) return buffer.status();
  gltf::SceneBuilder builder(buffer);
  // Stop at once rather than build gigabytes that a .glb could never hold.
  if (files.isGlb()) builder.limitSize(gltf::GLB_SIZE_LIMIT);
  if (options.records) builder.keepRecords();
  {
    core::RecordTracker records;
    std::optional<capture::Attach> tracked;
    if (options.records) tracked.emplace(records);
    gltf::ExportCapture consumer(builder, options.records ? &records : nullptr);
    capture::Attach attach(consumer);
    GiveUpWatch watch(builder);
    capture::Attach watched(watch);
    core::watchForLongWalk(path);  // as render warns: the export is as slow as each redraw
    displayArchive();
    core::endLongWalkWatch();
  }
  gltf::Scene scene = builder.finish(options.zUp ? gltf::Up::Z : gltf::Up::Y);
  reportLeftOut(path, builder.counts());
  if (!builder.status()) return builder.status();
  if (core::Status written = files.write(scene, buffer); !written) return written;
  reportWritten(files.path(), builder.counts(), files.isStandardOutput());
  return {};
}

// One archive's page, in its own process as a scene is.
core::Status exportPage(const std::string& path, output::FileDestination& page) {
  setArchivePath(path);
  html::PageResult result = html::writePageOfPass(page, path);
  reportLeftOut(path, result.counts);
  if (!result.status) return result.status;
  reportWritten(page.file().path(), result.counts, false);
  return {};
}

int runExport(const ExportOptions& options) {
  output::BatchOptions batch;
  batch.paths = options.paths;
  batch.output = options.output;
  batch.verb = "export";
  batch.maxSeconds = options.maxSeconds;
  if (writesPages(options)) {
    batch.extension = ".html";
    batch.kind = "page";
    return output::runArchives<output::FileDestination>(
        batch, [](const std::string& path, output::FileDestination& page, std::size_t) {
          return exportPage(path, page);
        });
  }
  batch.extension = ".glb";
  batch.kind = "glTF file";
  return output::runArchives<gltf::SceneFiles>(
      batch, [&options](const std::string& path, gltf::SceneFiles& files, std::size_t) {
        return exportArchive(path, files, options);
      });
}

}  // namespace

Subcommand addExportCommand(CLI::App& kzr) {
  auto options = std::make_shared<ExportOptions>();
  CLI::App* app = kzr.add_subcommand("export", "what one display pass draws, as a glTF 2.0 file");
  app->footer(
      "Runs one display pass of the viewer over the archive at PATH and writes what it draws:\n"
      "a node for each model-table entry that names a model, a mesh for each model as drawn,\n"
      "vertex colours with alpha, and normals and texture coordinates where the vertex's own\n"
      "record carries them. Vertices with an infinite or NaN coordinate are left out and\n"
      "counted on stderr. OUT.glb is one binary file; OUT.gltf is JSON with the geometry\n"
      "beside it in OUT.bin. With several archives, or when OUT is a folder, OUT is a folder\n"
      "(made if missing) that gets NAME.glb for each archive NAME.kzr, several at once\n"
      "(NAME.html with --html). OUT.html is one page that shows the level as the viewer's\n"
      "window does, with its keys, and opens offline in a browser. Each file is written beside\n"
      "its name and renamed into place once complete; an empty file is written in place.\n"
      "Colours are stored as glTF defines them, in linear light.\n"
      "The coordinates are the archive's own; a level built with z up wants --z-up, so that\n"
      "y-up viewers show it upright and Blender's import has the archive's coordinates.\n\n"
      "Exit status: 0 when every file was written, 1 when an archive cannot be read, a file\n"
      "cannot be written or an export ran past --max-seconds (each reason goes to stderr; the\n"
      "other archives are still exported), 2 for a usage error.");
  app->add_option("PATH", options->paths, "archives, as they would be typed at the prompt")
      ->required();
  app->add_option("-o,--output", options->output,
                  "OUT.glb, OUT.gltf or OUT.html (- for a .glb on standard output), or the folder "
                  "for several")
      ->required()
      ->type_name("OUT")
      ->check(cli::someName());
  // The name rule is for one archive's file; several go into a folder, made if missing.
  app->parse_complete_callback([options] {
    std::string problem = pageOptionProblem(*options);
    if (!problem.empty()) throw CLI::ValidationError(problem);
    if (options->paths.size() != 1) return;
    problem = outputNameProblem(options->output);
    if (!problem.empty()) throw CLI::ValidationError("--output", problem);
  });
  app->add_flag("--html", options->html,
                "into a folder: a page NAME.html for each archive rather than NAME.glb");
  app->add_flag("--z-up", options->zUp,
                "the archive's z is up: a root node turns it to glTF's y (see footer)");
  app->add_flag("--records", options->records,
                "each vertex names its record's file offset (_KZR_RECORD), for kzr patch");
  app->add_option("--max-seconds", options->maxSeconds,
                  "no file for an archive not exported within S seconds (at most a day)")
      ->type_name("S")
      ->check(cli::positiveSeconds());
  return {app, [options] { return runExport(*options); }};
}

}  // namespace kzr::cli
