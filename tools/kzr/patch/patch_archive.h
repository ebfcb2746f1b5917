// kzr patch's work on one archive, in the archive's own process: the viewer's pass over it,
// the claims of the EDITS file matched with what it draws, and the archive's bytes with the
// changes written to the output, or listed for a dry run. Nothing is written on any refusal.
#pragma once

#include <string>

#include "core/failure.h"
#include "output/output_file.h"

namespace kzr::patch {

struct PatchRequest {
  std::string archive;
  std::string edits;   // a .glb or .gltf that kzr export --records wrote, or a JSON list
  std::string output;  // unused for a dry run
  bool dryRun = false;
  bool json = false;
  bool round = false;
};

// `output` is opened (null for a dry run); its completion is the caller's. Each refusal is
// reported on stderr, and the status then says how many there were.
core::Status patchArchive(const PatchRequest& request, output::OutputFile* output);

}  // namespace kzr::patch
