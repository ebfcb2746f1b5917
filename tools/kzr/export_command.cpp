// kzr export PATH... -o OUT: what one display pass draws, as a glTF 2.0 scene.
//
// The viewer's own pass runs once against the capture; the scene is built from its calls, so
// nothing here reads the archive's bytes.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_batch.h"
#include "archive_input.h"
#include "capture/capture.h"
#include "commands.h"
#include "export_capture.h"
#include "gltf_scene.h"

namespace {

struct ExportOptions {
  std::vector<std::string> paths;
  std::string output;
};

// A vertex record takes at least 12 bytes of the archive and at most 28 of the buffer (position,
// colour, the indices of one triangle), unless an entry draws a model again in other colours:
// set aside 7/3 of the archive's size, and let the buffer grow in that rare case.
std::size_t reservedBufferBytes(std::int64_t archiveBytes) {
  return static_cast<std::size_t>(archiveBytes) / 3 * 7;
}

gltf_export::ExportCounts exportPass(const std::string& path, const std::string& output,
                                     std::string* error) {
  gltf_export::SceneBuilder builder;
  builder.reserveBuffer(reservedBufferBytes(fileSize(path)));
  {
    gltf_export::ExportCapture consumer(builder);
    capture::Attach attach(consumer);
    displayArchive();
  }
  tinygltf::Model model = builder.finish();
  *error = gltf_export::writeScene(model, output);
  return builder.counts();
}

// The export must never replace the archive it reads (`-o level.kzr` by a slip, or a .gltf
// whose .bin is the archive).
std::string replacedArchive(const std::string& path, const std::string& output) {
  std::error_code unknown;  // a path that cannot be looked at is not the archive
  for (const std::string& file : gltf_export::writtenFiles(output)) {
    if (std::filesystem::equivalent(file, path, unknown)) return file;
  }
  return "";
}

// The archive at `path`, which the viewer can read, written to `file` and reported as `output`.
int exportArchive(const std::string& path, const std::string& file, const std::string& output) {
  setViewerPath(path);
  std::string error;
  gltf_export::ExportCounts counts = exportPass(path, file, &error);
  if (counts.nonFiniteVertices > 0) {
    std::fprintf(stderr, "kzr: %s: %lld %s with an infinite or NaN coordinate left out\n",
                 printable(path).c_str(), static_cast<long long>(counts.nonFiniteVertices),
                 counts.nonFiniteVertices == 1 ? "vertex" : "vertices");
  }
  if (!error.empty()) {
    reportUnreadable(output, error);
    return 1;
  }
  std::printf("%s: %lld nodes, %lld meshes, %lld triangles\n", printable(output).c_str(),
              static_cast<long long>(counts.nodes), static_cast<long long>(counts.meshes),
              static_cast<long long>(counts.triangles));
  return 0;
}

// Several archives, or a folder: FOLDER/NAME.glb each, as kzr render writes its pictures.
int exportIntoFolder(const ExportOptions& options) {
  kzr::BatchOptions batch;
  batch.paths = options.paths;
  batch.output = options.output;
  batch.extension = ".glb";
  batch.kind = "glTF file";
  batch.verb = "export";
  return kzr::runBatch(batch, exportArchive);
}

int runExport(const ExportOptions& options) {
  if (kzr::intoFolder(options.paths, options.output)) return exportIntoFolder(options);
  const std::string& path = options.paths.front();
  std::string reason = unreadableReason(path);
  if (!reason.empty()) {
    reportUnreadable(path, reason);
    return 1;
  }
  std::string replaced = replacedArchive(path, options.output);
  if (!replaced.empty()) {
    reportUnreadable(replaced, "is the archive to export; not replaced");
    return 1;
  }
  return exportArchive(path, options.output, options.output);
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
      "name and renamed into place once complete, several at once.");
  app->add_option("PATH", options->paths, "archives, as they would be typed at the viewer's prompt")
      ->required();
  app->add_option("-o,--output", options->output,
                  "the file to write, OUT.glb or OUT.gltf, or the folder for several")
      ->required();
  return {app, [options] { return runExport(*options); }};
}
