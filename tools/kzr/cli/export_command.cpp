// kzr export PATH... -o OUT: what one display pass draws, as a glTF 2.0 scene.
//
// The viewer's own pass runs once against the capture; the scene is built from its calls, so
// nothing here reads the archive's bytes.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/diagnostics.h"
#include "gltf/gltf_scene.h"
#include "gltf/gltf_writer.h"
#include "gltf/scene_pass.h"
#include "html/html_page.h"
#include "output/archive_batch.h"
#include "output/output_file.h"
#include "output/output_names.h"
#include "output/spill_file.h"
#include "pool/process_pool.h"

namespace kzr::cli {

namespace {

struct ExportOptions {
  std::vector<std::string> paths;
  std::string output;
  bool zUp = false;
  bool records = false;  // each vertex's record offset, for kzr patch
  bool html = false;     // pages into the folder, not .glb files
  pool::Bounds bounds;
};

// The name says which form is written, so a name that says neither (`-o level.obj`) is refused
// rather than given binary glTF under it. Standard output takes binary glTF.
const std::vector<OutputKind> SCENES = {
    {".glb", "binary glTF"}, {".gltf", "JSON and .bin"}, {html::PAGE_EXTENSION, "a page"}};

// Pages: one archive's output named NAME.html, or a folder's with --html.
bool writesPages(const ExportOptions& options) {
  if (output::intoFolder(options.paths, options.output)) return options.html;
  return output::endsInAnyCase(options.output, html::PAGE_EXTENSION);
}

// A page shows the viewer's own view, so it has no up; --html names the form of a folder's files.
std::optional<std::string> pageOptionProblem(const ExportOptions& options) {
  if (writesPages(options) && options.zUp) {
    return "--z-up is for glTF files; a page shows the viewer's own view";
  }
  if (writesPages(options) && options.records) return "--records is for glTF files, not pages";
  if (options.html && !writesPages(options)) return "--html writes pages: name the file NAME.html";
  return std::nullopt;
}

void reportLeftOut(const std::string& path, const gltf::ExportCounts& counts) {
  if (counts.nonFiniteVertices == 0) return;
  core::report({path, std::to_string(counts.nonFiniteVertices) +
                          (counts.nonFiniteVertices == 1 ? " vertex" : " vertices") +
                          " with an infinite or NaN coordinate left out"});
}

// On standard output the line would land inside the file. kzr passes it on only once the
// files are in place.
void reportWritten(const std::string& output, const gltf::ExportCounts& counts,
                   bool toStandardOutput) {
  std::string line = core::printable(output) + ": " + std::to_string(counts.nodes) + " nodes, " +
                     std::to_string(counts.meshes) + " meshes, " +
                     std::to_string(counts.triangles) + " triangles\n";
  if (toStandardOutput) {
    core::printErr(line);
  } else {
    core::printOut(line);
  }
}

// Where one archive's export goes: the file that gets the scene's buffer, beside which it is
// spilled, and the name and stream of the line of success.
struct ExportTarget {
  const output::OutputFile& bufferFile;
  output::SpillFile::Place place;  // whether the buffer is that file's own bytes
  const std::string& name;
  bool toStandardOutput;
  gltf::PassOptions pass;
  output::SpillFile::Tap tap;  // what else takes the buffer's bytes as the pass makes them
};

// What the finished scene is written into.
using SceneWrite = std::function<core::Status(gltf::ScenePass& pass, output::SpillFile& buffer)>;

// One archive's export, in its own process (output::runArchives), whatever kind of file it
// writes: the one pass, then the file. Every kind ends the moment its builder gives up (past
// the kind's limit, or its spill file failed), with the builder's reason.
core::Status exportArchive(const std::string& path, const ExportTarget& target,
                           const SceneWrite& write) {
  output::SpillFile buffer(target.bufferFile, target.place);
  if (!buffer.status()) return buffer.status();
  if (target.tap) buffer.setTap(target.tap);
  gltf::PassOptions options = target.pass;
  options.giveUp = [](const core::Status& status) { pool::endTask(status); };
  gltf::ScenePass pass = gltf::passToScene(path, buffer, options);
  reportLeftOut(path, pass.counts);
  if (!pass.status) return pass.status;
  if (core::Status written = write(pass, buffer); !written) return written;
  reportWritten(target.name, pass.counts, target.toStandardOutput);
  return {};
}

core::Status exportScene(const std::string& path, gltf::SceneFiles& files,
                         const ExportOptions& options) {
  gltf::PassOptions pass;
  pass.limit = files.sizeLimit();
  pass.up = options.zUp ? gltf::Up::Z : gltf::Up::Y;
  pass.records = options.records;
  ExportTarget target{files.bufferDestination(),
                      output::SpillFile::Place::INTO_OUTPUT,
                      files.path(),
                      files.isStandardOutput(),
                      pass,
                      {}};
  return exportArchive(path, target, [&files](gltf::ScenePass& done, output::SpillFile& buffer) {
    return files.write(done.scene, buffer);
  });
}

// The page's caption: the archive's name and the figures kzr info prints for it.
core::Status exportPage(const std::string& path, output::FileDestination& page) {
  output::OutputFile& file = page.file();
  gltf::PassOptions pass;
  pass.limit = html::PAGE_LIMIT;
  pass.summarise = true;
  // The buffer's pieces are deflated for the page while the pass still runs.
  html::BufferPieces pieces(file);
  ExportTarget target{file,        output::SpillFile::Place::ASIDE,
                      file.path(), file.isStandardOutput(),
                      pass,        pieces.tap()};
  return exportArchive(path, target, [&](gltf::ScenePass& done, output::SpillFile& buffer) {
    html::Caption caption{output::fileNameOf(path), done.summary.text()};
    return html::writeScenePage(file, caption, done.scene, buffer, pieces);
  });
}

int runExport(const ExportOptions& options) {
  output::BatchOptions batch;
  batch.paths = options.paths;
  batch.output = options.output;
  batch.verb = "export";
  batch.bounds = options.bounds;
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
        return exportScene(path, files, options);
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
  addArchives(*app, options->paths);
  addOutput(*app, options->output, SCENES);
  // The name rule is for one archive's file; several go into a folder, made if missing.
  app->parse_complete_callback([options] {
    if (auto problem = pageOptionProblem(*options)) throw CLI::ValidationError(*problem);
    if (options->paths.size() != 1) return;
    if (auto problem = outputNameProblem(options->output, SCENES)) {
      throw CLI::ValidationError("--output", *problem);
    }
  });
  app->add_flag("--html", options->html,
                "into a folder: a page NAME.html for each archive rather than NAME.glb");
  app->add_flag("--z-up", options->zUp,
                "the archive's z is up: a root node turns it to glTF's y (see footer)");
  app->add_flag("--records", options->records,
                "each vertex names its record's file offset (_KZR_RECORD), for kzr patch");
  addPoolBounds(*app, options->bounds);
  return {app, [options] { return runExport(*options); }};
}

}  // namespace kzr::cli
