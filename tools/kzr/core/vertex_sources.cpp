/*
 * Follows the captured calls to give each drawn vertex its record's file offset: Begin fixes the
 * strip's start and record size, and each Vertex steps one record on without asking the stream
 * again.
 */
#include "core/vertex_sources.h"

#include <cstdio>

#include "archive/walk.h"

namespace kzr::core {

RecordLayout recordLayout(std::uint32_t vertexFlags) {
  RecordLayout layout;
  auto field = [&](std::uint32_t bit, int bytes, int* offset) {
    if (!(vertexFlags & bit)) return;
    if (offset) *offset = layout.size;
    layout.size += bytes;
  };
  // Order matters, as each offset is the sum of the sizes before it: after matrix index, position
  // and normal, colour lies at 1 + 12 + 12 = 25.
  field(VF_MATRIX_INDEX, 1, nullptr);
  field(VF_POSITION, 12, &layout.position);
  field(VF_NORMAL, 12, nullptr);
  field(VF_COLOR, 4, &layout.colour);
  field(VF_TEXCOORD0, 8, nullptr);
  field(VF_TEXCOORD1, 8, nullptr);
  field(VF_TEXCOORD2, 8, nullptr);
  field(VF_BLOCK24, 24, nullptr);
  return layout;
}

void RecordTracker::onModelEntry() {
  vertex_.entry = capture::state().walk.entry;
  stripsOfEntry_ = 0;
}

void RecordTracker::onCall(const capture::Call& call) {
  if (call.op == capture::Op::Begin) {
    const capture::WalkContext& walk = capture::state().walk;
    // At glBegin the walk has read the strip's command and count: the stream is at its first
    // record.
    stripStart_ = archiveFile ? std::ftell(archiveFile) : -1;
    recordSize_ = recordLayout(walk.vertexFlags).size;
    vertex_.vertexFlags = walk.vertexFlags;
    vertex_.command = walk.stripCommand;
    vertex_.strip = stripsOfEntry_++;
    vertex_.vertex = -1;
  } else if (call.op == capture::Op::Vertex) {
    ++vertex_.vertex;
    // With 25-byte records from offset 1000, the third vertex gives 1000 + 2 * 25 = 1050.
    vertex_.record = stripStart_ < 0 ? -1 : stripStart_ + vertex_.vertex * recordSize_;
  }
}

}  // namespace kzr::core
