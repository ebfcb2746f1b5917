// Where each vertex the pass draws comes from: the file offset of its vertex record, and where
// in the record its position and colour lie. Told by the viewer's own walk: the strip's command
// and its mesh's flags from the walk notes, and the offset of the strip's first record from the
// archive stream as the strip opens. Each record of a strip follows the one before it and draws
// one vertex, so the rest follow from the record's size.
#pragma once

#include <cstdint>

#include "capture/capture.h"

namespace kzr::core {

// A vertex record's layout under its mesh's VertexFlags: its size in bytes, and the offsets in
// it of the position's three components and of the four colour bytes (-1 when absent).
struct RecordLayout {
  int size = 0;
  int position = -1;
  int colour = -1;
};
RecordLayout recordLayout(std::uint32_t vertexFlags);

struct VertexSource {
  std::int64_t record = -1;  // file offset of the record's first byte; -1 when not known
  std::uint32_t vertexFlags = 0;
  int command = 0;          // CMD_STRIP_FLOAT or CMD_STRIP_SHORT
  std::int32_t entry = -1;  // the model-table entry being drawn
  std::int64_t strip = 0;   // of the entry's strips, counting from 0
  std::int64_t vertex = 0;  // of the strip's vertices, counting from 0
};

// Attach it before the consumers that ask it, so that it has seen each vertex first.
class RecordTracker : public capture::Consumer {
 public:
  void onCall(const capture::Call& call) override;
  void onModelEntry() override;
  // The vertex of the last glVertex3f seen.
  const VertexSource& vertex() const { return vertex_; }

 private:
  VertexSource vertex_;
  std::int64_t stripStart_ = -1;
  std::int64_t stripsOfEntry_ = 0;
  int recordSize_ = 0;
};

}  // namespace kzr::core
