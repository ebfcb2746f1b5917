// The claims of an export that another program changed: each vertex's record (_KZR_RECORD),
// position and colour, matched mesh by mesh, primitive by primitive and vertex by vertex with
// the scene kzr export --records makes of the same pass. Whatever does not match, or cannot be
// taken back into the archive, is refused with its reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "gltf/gltf_scene.h"
#include "output/output_file.h"
#include "patch/drawn_records.h"
#include "patch/edit_claims.h"

namespace kzr::patch {

// The export of the pass, as kzr export --records builds it: the scene and its buffer's bytes.
struct ReferenceScene {
  gltf::Scene& scene;
  output::SpillFile& bytes;
};

struct ArchiveFacts {
  std::int64_t size = 0;
  const DrawnRecords& drawn;
};

// A file that cannot be read as glTF fails; what does not match is added to `refusals`.
core::Status readGltfClaims(const std::string& path, const ReferenceScene& reference,
                            const ArchiveFacts& archive, std::vector<Claim>& claims,
                            Refusals& refusals);

}  // namespace kzr::patch
