// kzr export PATH... -o OUT: what one display pass draws, as a glTF 2.0 scene.
//
// The viewer's own pass runs once against the capture; the scene is built from its calls, so
// nothing here reads the archive's bytes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_batch.h"
#include "archive_input.h"
#include "capture/capture.h"
#include "commands.h"
#include "export_capture.h"
#include "gltf_scene.h"
#include "gltf_writer.h"
#include "output_file.h"
#include "page_export.h"

namespace {

struct ExportOptions {
  std::vector<std::string> paths;
  std::string output;
  bool zUp = false;
  bool html = false;  // pages into the folder, not .glb files
};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// The name says which form is written, so a name that says neither (`-o level.obj`) is refused
// rather than given binary glTF under it. A folder is left to the write, which names the reason.
// Standard output (`-`, `/dev/stdout`), a device or a FIFO has no form in its name, and takes
// binary glTF.
std::string outputNameProblem(const std::string& output) {
  std::error_code unknown;
  if (std::filesystem::is_directory(output, unknown)) return "";
  if (output == "-" || kzr::OutputFile(output).isWrittenDirectly()) return "";
  if (endsWith(output, ".glb") || endsWith(output, ".gltf") || endsWith(output, ".html")) return "";
  return "must end in .glb (binary glTF), .gltf (JSON and .bin) or .html (a page): " + output;
}

// A page shows the viewer's own view, so it has no up; --html names the form of a folder's files.
std::string pageOptionProblem(const ExportOptions& options, bool intoFolder) {
  bool page = intoFolder ? options.html : kzr_html::isPagePath(options.output);
  if (page && options.zUp) return "--z-up is for glTF files; a page shows the viewer's own view";
  if (options.html && !intoFolder && !page) return "--html writes pages: name the file NAME.html";
  return "";
}

struct ExportResult {
  gltf_export::ExportCounts counts;
  tinygltf::Model model;
  bool tooLarge = false;
};

// One display pass of the viewer's archivePath, as a scene for a file of `output`'s form, its
// buffer in `buffer`; none when the spill file could not be made (its error()).
ExportResult exportPass(const std::string& output, bool zUp, kzr::SpillFile& buffer) {
  if (!buffer.error().empty()) return {};
  gltf_export::SceneBuilder builder(buffer);
  // Stop at once rather than build gigabytes that a .glb could never hold.
  if (!gltf_export::isGltfPath(output)) builder.limitSize(gltf_export::GLB_SIZE_LIMIT);
  {
    gltf_export::ExportCapture consumer(builder);
    capture::Attach attach(consumer);
    displayArchive();
  }
  tinygltf::Model model = builder.finish(zUp ? gltf_export::Up::Z : gltf_export::Up::Y);
  return {builder.counts(), std::move(model), builder.tooLarge()};
}

void reportLeftOut(const std::string& path, const gltf_export::ExportCounts& counts) {
  if (counts.nonFiniteVertices == 0) return;
  std::fprintf(stderr, "kzr: %s: %lld %s with an infinite or NaN coordinate left out\n",
               printable(path).c_str(), static_cast<long long>(counts.nonFiniteVertices),
               counts.nonFiniteVertices == 1 ? "vertex" : "vertices");
}

// On standard output the line would land inside the file.
void reportWritten(const std::string& output, const gltf_export::ExportCounts& counts,
                   bool toStandardOutput) {
  std::fprintf(toStandardOutput ? stderr : stdout, "%s: %lld nodes, %lld meshes, %lld triangles\n",
               printable(output).c_str(), static_cast<long long>(counts.nodes),
               static_cast<long long>(counts.meshes), static_cast<long long>(counts.triangles));
}

// A page into `file`, opened by its owner.
int exportPageInto(const std::string& path, kzr::OutputFile& file) {
  setArchivePath(path);
  kzr_html::PageResult result = kzr_html::writePageOfPass(file, path);
  reportLeftOut(path, result.counts);
  if (!result.problem.empty()) {
    reportUnreadable(file.path(), result.problem);
    return 1;
  }
  reportWritten(file.path(), result.counts, false);
  return 0;
}

// One archive of several, in its own process (kzr::runBatch): a .glb (or a page) into `file`.
int exportIntoFile(const std::string& path, kzr::OutputFile& file, const ExportOptions& options) {
  if (options.html) return exportPageInto(path, file);
  setArchivePath(path);
  kzr::SpillFile buffer(file);
  ExportResult result = exportPass(file.path(), options.zUp, buffer);
  reportLeftOut(path, result.counts);
  std::string problem = result.tooLarge ? gltf_export::GLB_TOO_LARGE : buffer.error();
  if (problem.empty()) problem = gltf_export::writeGlbTo(file, result.model, buffer);
  if (!problem.empty()) {
    reportUnreadable(file.path(), problem);
    return 1;
  }
  reportWritten(file.path(), result.counts, file.isStandardOutput());
  return 0;
}

// Several archives, or a folder: FOLDER/NAME.glb each, as kzr render writes its pictures.
int exportIntoFolder(const ExportOptions& options) {
  kzr::BatchOptions batch;
  batch.paths = options.paths;
  batch.output = options.output;
  batch.extension = options.html ? ".html" : ".glb";
  batch.kind = options.html ? "page" : "glTF file";
  batch.verb = "export";
  return kzr::runBatch(batch, [&options](const std::string& path, kzr::OutputFile& file) {
    return exportIntoFile(path, file, options);
  });
}

// One archive's page, written aside and renamed into place like every output.
int exportPage(const std::string& path, const ExportOptions& options) {
  kzr::OutputFile file(options.output, kzr::OutputFile::Content::TEXT);
  if (file.isFileAt(path)) {
    reportUnreadable(file.path(), "is the archive to export; not replaced");
    return 1;
  }
  if (!file.open()) {
    reportUnreadable(file.path(), file.error());
    return 1;
  }
  if (exportPageInto(path, file) != 0) return 1;
  if (!(file.finish() && file.commit())) {
    reportUnreadable(file.path(), file.error());
    return 1;
  }
  return 0;
}

int exportOne(const std::string& path, const ExportOptions& options) {
  std::string reason = unreadableReason(path);
  if (!reason.empty()) {
    reportUnreadable(path, reason);
    return 1;
  }
  if (kzr_html::isPagePath(options.output)) return exportPage(path, options);
  // The export must never replace the archive it reads (`-o level.kzr` by a slip, or a .gltf
  // whose .bin is the archive), whatever names lead to it.
  gltf_export::SceneFiles files(options.output);
  if (auto problem = files.problemBefore(path)) {
    reportUnreadable(problem->path, problem->reason);
    return 1;
  }
  setArchivePath(path);
  kzr::SpillFile buffer(files.bufferDestination());
  ExportResult result = exportPass(options.output, options.zUp, buffer);
  reportLeftOut(path, result.counts);
  std::optional<gltf_export::SceneFiles::Problem> problem;
  if (result.tooLarge) {
    problem = {files.path(), gltf_export::GLB_TOO_LARGE};
  } else if (!buffer.error().empty()) {
    problem = {files.bufferDestination().path(), buffer.error()};
  } else {
    problem = files.write(result.model, buffer);
  }
  if (problem) {
    reportUnreadable(problem->path, problem->reason);
    return 1;
  }
  reportWritten(options.output, result.counts, files.toStandardOutput());
  return 0;
}

int runExport(const ExportOptions& options) {
  if (kzr::intoFolder(options.paths, options.output)) return exportIntoFolder(options);
  return exportOne(options.paths.front(), options);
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
      "(made if missing) that gets NAME.glb for each archive NAME.kzr, each written beside its\n"
      "name and renamed into place once complete, several at once (NAME.html with --html).\n"
      "OUT.html is one page that shows the level as the viewer's window does, with its keys,\n"
      "and opens offline in a browser. Colours are stored as\n"
      "glTF defines them, in linear light.\n"
      "The coordinates are the archive's own; a level built with z up wants --z-up, so that\n"
      "y-up viewers show it upright and Blender's import has the archive's coordinates.");
  app->add_option("PATH", options->paths, "archives, as they would be typed at the viewer's prompt")
      ->required();
  app->add_option(
         "-o,--output", options->output,
         "the file to write, OUT.glb, OUT.gltf or OUT.html (- for a .glb on standard output), or "
         "the folder for several")
      ->required();
  // The name rule is for one archive's file; several go into a folder, made if missing.
  app->parse_complete_callback([options] {
    bool folder = kzr::intoFolder(options->paths, options->output);
    std::string problem = pageOptionProblem(*options, folder);
    if (!problem.empty()) throw CLI::ValidationError(problem);
    if (options->paths.size() != 1) return;
    problem = outputNameProblem(options->output);
    if (!problem.empty()) throw CLI::ValidationError("--output", problem);
  });
  app->add_flag("--html", options->html,
                "into a folder: a page NAME.html for each archive rather than NAME.glb");
  app->add_flag("--z-up", options->zUp,
                "the archive's z is up: a root node turns it to glTF's y (see footer)");
  return {app, [options] { return runExport(*options); }};
}
