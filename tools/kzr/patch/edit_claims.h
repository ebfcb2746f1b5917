// What an EDITS file says of the records it names: one claim for each vertex of an edited
// export, or for each element of a script's JSON list. The claims of one record must agree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"

namespace kzr::patch {

// Where an EDITS file says a claim: element `index` of a JSON list (mesh -1), or vertex `index`
// of a glTF mesh's primitive.
struct ClaimSource {
  std::int32_t mesh = -1;
  std::int32_t primitive = 0;
  std::int64_t index = 0;
};
// "element 3", or "mesh 2, primitive 0, vertex 7".
std::string sourceName(const ClaimSource& source);

// Kept small: an edited export gives one claim for every vertex it holds.
struct Claim {
  std::int64_t record = -1;
  double position[3] = {0, 0, 0};  // in the archive's own coordinates
  std::uint8_t colour[4] = {0, 0, 0, 0};
  bool hasPosition = false;
  bool hasColour = false;
  // Whether the claim changes the colour that its use was drawn with: a vertex of an export
  // gives its colour whether changed or not, and only a changed one needs a record that holds it.
  bool colourChanged = false;
  ClaimSource source;
};

// Every refusal found, so that all of them are reported at once.
struct Refusals {
  std::vector<std::string> reasons;
  void add(std::string reason) { reasons.push_back(std::move(reason)); }
  bool any() const { return !reasons.empty(); }
};

// A JSON list of {"record": N, "position": [x, y, z], "colour": [r, g, b, a]}, position and
// colour each optional. A file that is no such list fails with its reason.
core::Status readJsonClaims(const std::string& path, std::vector<Claim>& claims);

// Whether `path` names a glTF (.glb or .gltf, any case) rather than a JSON list.
bool isGltfEdits(const std::string& path);

}  // namespace kzr::patch
