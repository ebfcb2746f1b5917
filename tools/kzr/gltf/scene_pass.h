// kzr export's one display pass, whatever kind of file it writes (.glb, .gltf or a page): the
// viewer's pass over one archive, built into a glTF scene and summarised as kzr info
// summarises it.
#pragma once

#include <functional>
#include <string>

#include "core/failure.h"
#include "core/pass_summary.h"
#include "gltf/gltf_scene.h"
#include "output/spill_file.h"

namespace kzr::gltf {

struct PassOptions {
  SizeLimit limit = NO_LIMIT;
  Up up = Up::Y;
  // Whether the pass is summarised too (a page's caption has the figures); a summary costs a
  // tenth of the pass's time, which a .glb or a .gltf does not spend.
  bool summarise = false;
  // Whether each vertex names the file offset of its record, for kzr patch (keepRecords).
  bool records = false;
  // Called the moment the builder gives up (past the limit, or its spill file failed), while
  // the pass, which nothing stops, still runs: it draws nothing more into the file. Unset: the
  // pass runs to its end and the result says why there is no scene.
  std::function<void(const core::Status&)> giveUp;
};

struct ScenePass {
  Scene scene;
  core::PassSummary summary;  // empty unless asked for
  ExportCounts counts;
  core::Status status;  // the builder's: ok, or why the scene is empty
};

// One display pass of the archive at `path`, made the viewer's archivePath, its scene's buffer
// spilled into `buffer`. A pass that walks far more than the file is warned of at once, the
// moment it crosses the line (core/diagnostics.h).
ScenePass passToScene(const std::string& path, output::SpillFile& buffer,
                      const PassOptions& options);

}  // namespace kzr::gltf
