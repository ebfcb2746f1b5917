// kzr export PATH -o OUT: what one display pass draws, as a glTF 2.0 scene.
//
// The viewer's own pass runs once against the capture; the scene is built from its calls, so
// nothing here reads the archive's bytes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "archive_input.h"
#include "capture/capture.h"
#include "commands.h"
#include "export_capture.h"
#include "gltf_scene.h"

namespace {

struct ExportOptions {
  std::string path;
  std::string output;
  bool zUp = false;
};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// The name says which form is written, so a name that says neither (`-o level.obj`) is refused
// rather than given binary glTF under it. A folder is left to the write, which names the reason.
std::string outputNameProblem(const std::string& output) {
  std::error_code unknown;
  if (std::filesystem::is_directory(output, unknown)) return "";
  if (endsWith(output, ".glb") || endsWith(output, ".gltf")) return "";
  return "must end in .glb (binary glTF) or .gltf (JSON and .bin): " + output;
}

gltf_export::ExportCounts exportPass(const ExportOptions& options, std::string* error) {
  const std::string& path = options.path;
  gltf_export::SceneBuilder builder;
  builder.reserveBuffer(gltf_export::reservedBufferBytes(fileSize(path)));
  {
    gltf_export::ExportCapture consumer(builder);
    capture::Attach attach(consumer);
    displayArchive();
  }
  tinygltf::Model model = builder.finish(options.zUp ? gltf_export::Up::Z : gltf_export::Up::Y);
  *error = gltf_export::writeScene(model, options.output);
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

int runExport(const ExportOptions& options) {
  std::string reason = unreadableReason(options.path);
  if (!reason.empty()) {
    reportUnreadable(options.path, reason);
    return 1;
  }
  std::string replaced = replacedArchive(options.path, options.output);
  if (!replaced.empty()) {
    reportUnreadable(replaced, "is the archive to export; not replaced");
    return 1;
  }
  setViewerPath(options.path);
  std::string error;
  gltf_export::ExportCounts counts = exportPass(options, &error);
  if (counts.nonFiniteVertices > 0) {
    std::fprintf(stderr, "kzr: %s: %lld %s with an infinite or NaN coordinate left out\n",
                 printable(options.path).c_str(), static_cast<long long>(counts.nonFiniteVertices),
                 counts.nonFiniteVertices == 1 ? "vertex" : "vertices");
  }
  if (!error.empty()) {
    reportUnreadable(options.output, error);
    return 1;
  }
  std::printf("%s: %lld nodes, %lld meshes, %lld triangles\n", printable(options.output).c_str(),
              static_cast<long long>(counts.nodes), static_cast<long long>(counts.meshes),
              static_cast<long long>(counts.triangles));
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
      "beside it in OUT.bin. Colours are stored as glTF defines them, in linear light.\n"
      "The coordinates are the archive's own; a level built with z up wants --z-up, so that\n"
      "y-up viewers show it upright and Blender's import has the archive's coordinates.");
  app->add_option("PATH", options->path, "the archive, as it would be typed at the viewer's prompt")
      ->required();
  app->add_option("-o,--output", options->output, "the file to write, OUT.glb or OUT.gltf")
      ->required()
      ->check(CLI::Validator(outputNameProblem, ""));
  app->add_flag("--z-up", options->zUp,
                "the archive's z is up: a root node turns it to glTF's y (see footer)");
  return {app, [options] { return runExport(*options); }};
}
