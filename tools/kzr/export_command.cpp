// kzr export PATH -o OUT: what one display pass draws, as a glTF 2.0 scene.
//
// The viewer's own pass runs once against the capture; the scene is built from its calls, so
// nothing here reads the archive's bytes.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive_input.h"
#include "capture/capture.h"
#include "commands.h"
#include "export_capture.h"
#include "gltf_scene.h"
#include "gltf_writer.h"

namespace {

struct ExportOptions {
  std::string path;
  std::string output;
};

// A vertex record takes at least 12 bytes of the archive and at most 28 of the buffer (position,
// colour, the indices of one triangle), unless an entry draws a model again in other colours:
// set aside 7/3 of the archive's size, and let the buffer grow in that rare case.
std::size_t reservedBufferBytes(std::int64_t archiveBytes) {
  return static_cast<std::size_t>(archiveBytes) / 3 * 7;
}

struct ExportResult {
  gltf_export::ExportCounts counts;
  std::optional<gltf_export::SceneFiles::Problem> problem;
};

ExportResult exportPass(const std::string& path, gltf_export::SceneFiles& files, bool binary) {
  gltf_export::SceneBuilder builder;
  std::size_t reserved = reservedBufferBytes(fileSize(path));
  if (binary) {
    // Stop at once rather than build gigabytes that a .glb could never hold; and set aside room
    // for all it can hold, so that a buffer near the limit is never copied to grow.
    builder.limitSize(gltf_export::GLB_SIZE_LIMIT);
    reserved = static_cast<std::size_t>(gltf_export::GLB_SIZE_LIMIT);
  }
  builder.reserveBuffer(reserved);
  {
    gltf_export::ExportCapture consumer(builder);
    capture::Attach attach(consumer);
    displayArchive();
  }
  tinygltf::Model model = builder.finish();
  ExportResult result{builder.counts(), std::nullopt};
  if (builder.tooLarge()) {
    result.problem = {files.path(), "too much geometry for one binary glTF (4 GiB)"};
  } else {
    result.problem = files.write(model);
  }
  return result;
}

void reportLeftOut(const std::string& path, const gltf_export::ExportCounts& counts) {
  if (counts.nonFiniteVertices == 0) return;
  std::fprintf(stderr, "kzr: %s: %lld %s with an infinite or NaN coordinate left out\n",
               printable(path).c_str(), static_cast<long long>(counts.nonFiniteVertices),
               counts.nonFiniteVertices == 1 ? "vertex" : "vertices");
}

int runExport(const ExportOptions& options) {
  std::string reason = unreadableReason(options.path);
  if (!reason.empty()) {
    reportUnreadable(options.path, reason);
    return 1;
  }
  // The export must never replace the archive it reads (`-o level.kzr` by a slip, or a .gltf
  // whose .bin is the archive), whatever names lead to it.
  gltf_export::SceneFiles files(options.output);
  if (auto problem = files.problemBefore(options.path)) {
    reportUnreadable(problem->path, problem->reason);
    return 1;
  }
  setViewerPath(options.path);
  ExportResult result = exportPass(options.path, files, !gltf_export::isGltfPath(options.output));
  reportLeftOut(options.path, result.counts);
  if (result.problem) {
    reportUnreadable(result.problem->path, result.problem->reason);
    return 1;
  }
  // On standard output the line would land inside the file.
  std::FILE* said = files.toStandardOutput() ? stderr : stdout;
  const gltf_export::ExportCounts& counts = result.counts;
  std::fprintf(said, "%s: %lld nodes, %lld meshes, %lld triangles\n",
               printable(options.output).c_str(), static_cast<long long>(counts.nodes),
               static_cast<long long>(counts.meshes), static_cast<long long>(counts.triangles));
  return 0;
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
      "beside it in OUT.bin. Files are written aside and renamed into place when complete.");
  app->add_option("PATH", options->path, "the archive, as it would be typed at the viewer's prompt")
      ->required();
  app->add_option("-o,--output", options->output,
                  "the file to write, OUT.glb or OUT.gltf; - for a .glb on standard output")
      ->required();
  return {app, [options] { return runExport(*options); }};
}
