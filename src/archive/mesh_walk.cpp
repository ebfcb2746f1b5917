#include <GL/gl.h>

#include "archive/archive_stream.h"
#include "archive/walk.h"
#include "archive/walk_notes.h"

namespace {

void drawStrip(std::int16_t vertexCount, std::uint32_t vertexFlags, int command) {
  noteStripCommand(command, vertexFlags);
  glBegin(GL_TRIANGLE_STRIP);
  // Records without a known field take no bytes and make no call: nothing to walk.
  if ((vertexFlags & VF_ALL) != 0) {
    for (int v = 0; v < vertexCount && !archiveStreamEnded; ++v) {
      emitVertexRecord(archiveFile, vertexFlags, command);
    }
  }
  glEnd();
}

}  // namespace

void walkMeshes(std::int32_t meshCount) {
  // Every mesh moves the stream at least 0x60 bytes on, so the end of the file ends this loop.
  for (std::int32_t i = 0; i < meshCount && !archiveStreamEnded; ++i) walkMesh();
}

void walkMesh() {
  MeshHeader header;
  skipStream(archiveFile, MESH_SKIP_TO_FLAGS);
  header.vertexFlags = readStream32(archiveFile);
  skipStream(archiveFile, MESH_SKIP_TO_LIST_SIZES);
  header.listSize0 = toSigned32(readStream32(archiveFile));
  header.listSize1 = toSigned32(readStream32(archiveFile));
  skipStream(archiveFile, MESH_SKIP_TO_LIST_WALK);
  if (archiveStreamEnded) return;
  walkDisplayList(header.listSize0, header.vertexFlags);
  walkDisplayList(header.listSize1, header.vertexFlags);
  if (!archiveStreamEnded) stepBackStream(archiveFile);
}

void walkDisplayList(std::int32_t listSize, std::uint32_t vertexFlags) {
  std::int64_t walkStart = std::ftell(archiveFile);
  if (walkStart < 0) {
    archiveStreamEnded = true;
    return;
  }
  // 64-bit, so neither listSize - 1 nor the counter's last step can overflow.
  std::int64_t stripCounter = 0;
  std::int64_t counterLimit = std::int64_t{listSize} - 1;
  // Each command reads three bytes or ends the walk, so the end of the file ends this loop.
  while (stripCounter < counterLimit && !archiveStreamEnded) {
    int command = readStreamByte(archiveFile);
    std::int16_t vertexCount = readStream16(archiveFile);
    if (archiveStreamEnded) return;
    if (command == CMD_STRIP_FLOAT || command == CMD_STRIP_SHORT) {
      drawStrip(vertexCount, vertexFlags, command);
      stripCounter += STRIP_COUNTER_STEP;
    } else if (command == CMD_END) {
      seekStream(archiveFile, walkStart + listSize);
      return;
    }
  }
}
