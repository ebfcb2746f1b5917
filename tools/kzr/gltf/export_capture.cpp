/*
 * Turns captured GL calls into scene builder calls. Normal and TexCoord only raise a flag; the
 * values are read from the capture's current attributes when a Vertex arrives, and the strip goes
 * to the builder between Begin and End.
 */
#include "gltf/export_capture.h"

#include <algorithm>

namespace kzr::gltf {

void ExportCapture::onModelEntry() {
  const capture::WalkContext& walk = capture::state().walk;
  builder_.beginEntry(walk.entry, walk.modelStart);
  ownNormal_ = ownTexCoord_ = false;
}

void ExportCapture::onCall(const capture::Call& call) {
  switch (call.op) {
    case capture::Op::Begin:
      builder_.beginStrip();
      inStrip_ = true;
      ownNormal_ = ownTexCoord_ = false;
      break;
    case capture::Op::End:
      if (inStrip_) builder_.endStrip();
      inStrip_ = false;
      break;
    case capture::Op::Normal: ownNormal_ = true; break;
    case capture::Op::TexCoord: ownTexCoord_ = true; break;
    case capture::Op::Vertex: {
      if (!inStrip_) break;
      const capture::Attributes& drawn = capture::state().attributes;
      DrawnVertex vertex;
      for (int i = 0; i < 3; ++i) vertex.position[i] = call.real(i);
      std::copy(drawn.color, drawn.color + 4, vertex.color);
      vertex.hasNormal = ownNormal_;
      std::copy(drawn.normal, drawn.normal + 3, vertex.normal);
      vertex.hasTexCoord = ownTexCoord_;
      std::copy(drawn.texCoord, drawn.texCoord + 2, vertex.texCoord);
      // The tracker must have handled this same call already, or this would be the previous
      // vertex's record.
      if (records_) vertex.record = records_->vertex().record;
      builder_.addVertex(vertex);
      // GL keeps the last normal and texture coordinate, so without this the next vertex would
      // claim them as its own.
      ownNormal_ = ownTexCoord_ = false;
      break;
    }
    default: break;
  }
}

}  // namespace kzr::gltf
