// The claims of an export that another program changed: each vertex's record (_KZR_RECORD),
// position and colour, matched mesh by mesh, primitive by primitive and vertex by vertex with
// the scene kzr export --records makes of the same pass. Whatever does not match, or cannot be
// taken back into the archive, is refused with its reason.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "gltf/gltf_scene.h"
#include "output/output_file.h"
#include "patch/drawn_records.h"
#include "patch/edit_claims.h"

namespace tinygltf {
class Model;
}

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

// An edited export, read whole; it can be read while the pass runs.
class GltfEdits {
 public:
  static GltfEdits load(const std::string& path);
  GltfEdits();
  ~GltfEdits();
  GltfEdits(GltfEdits&&) noexcept;
  GltfEdits& operator=(GltfEdits&&) noexcept;
  // Ok, or why the file cannot be read as glTF.
  const core::Status& status() const { return status_; }
  // The claims of a file that could be read; what does not match is added to `refusals`.
  void claims(const ReferenceScene& reference, const ArchiveFacts& archive,
              std::vector<Claim>& claims, Refusals& refusals) const;

 private:
  std::unique_ptr<tinygltf::Model> model_;
  core::Status status_;
};

}  // namespace kzr::patch
