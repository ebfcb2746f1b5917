// Feeds what a display pass draws, as the capture sees it, to the glTF scene builder: each
// entry the walk notes, each strip, and each vertex with the attributes GL draws it with.
#pragma once

#include "capture/capture.h"
#include "core/vertex_sources.h"
#include "gltf/gltf_scene.h"

namespace kzr::gltf {

class ExportCapture : public capture::Consumer {
 public:
  // With `records`, attached before this, each vertex carries the offset of its record.
  explicit ExportCapture(SceneBuilder& builder, const core::RecordTracker* records = nullptr)
      : builder_(builder), records_(records) {}
  void onCall(const capture::Call& call) override;
  void onModelEntry() override;

 private:
  SceneBuilder& builder_;
  const core::RecordTracker* records_;
  bool inStrip_ = false;
  // Whether the vertex's own record set the normal or texture coordinate, rather than GL
  // carrying one over from an earlier record.
  bool ownNormal_ = false;
  bool ownTexCoord_ = false;
};

}  // namespace kzr::gltf
