// The vertex records one display pass of the viewer draws, as the capture sees it: each one's
// file offset, layout and encoding, and the position and colour it was drawn with the first
// time. Optionally the pass also feeds the glTF scene builder, so that an edited export can be
// matched with the scene kzr export --records would write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "gltf/gltf_scene.h"

namespace kzr::patch {

// One vertex as the pass draws it, and where its record is.
struct DrawnUse {
  std::int64_t record = -1;
  std::uint32_t vertexFlags = 0;
  int command = 0;
  float position[3] = {0, 0, 0};
  std::uint8_t colour[4] = {0, 0, 0, 0};  // GL's current colour: the record's own with VF_COLOR
  std::int32_t entry = -1;
  std::int32_t strip = 0;
  std::int32_t vertex = 0;
};

// "entry 2, strip 5, vertex 3": where the pass draws it, as kzr calls --notes counts.
std::string useName(const DrawnUse& use);

class DrawnRecords {
 public:
  void reserve(std::size_t uses) { uses_.reserve(uses); }
  void add(const DrawnUse& use) { uses_.push_back(use); }
  // After the pass: one element per record, its first use, in file order.
  void seal();
  // The record at `offset`, or null when the pass draws none there.
  const DrawnUse* find(std::int64_t offset) const;
  // Its index, or NONE; looked for first at `hint`, since edits tend to follow the file.
  static constexpr std::size_t NONE = SIZE_MAX;
  std::size_t indexOf(std::int64_t offset, std::size_t hint) const;
  const DrawnUse& at(std::size_t index) const { return uses_[index]; }
  std::size_t size() const { return uses_.size(); }

 private:
  std::vector<DrawnUse> uses_;
};

// Runs the viewer's display pass over `path` (which must have passed checkArchive) and lists
// what it draws; with `scene`, feeds the builder as kzr export --records does.
DrawnRecords drawArchive(const std::string& path, gltf::SceneBuilder* scene);

}  // namespace kzr::patch
