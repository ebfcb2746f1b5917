/*
 * Decodes one vertex record from the stream into immediate-mode GL calls. The flag tests follow
 * the order of the fields in the record, and each known field that is present is consumed even
 * when unused, so the next read starts at the right byte. The strip walk calls this once per
 * vertex between glBegin and glEnd.
 */
#include <GL/gl.h>

#include <cstring>

#include "archive/archive_stream.h"
#include "archive/walk.h"

float bitsToFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

namespace {

float readComponent(std::FILE* stream, int command) {
  // Both forms take four bytes: under 0x99, the word 0x0001FFFE gives -2.0.
  std::uint32_t bits = readStream32(stream);
  if (command == CMD_STRIP_FLOAT) return bitsToFloat(bits);
  return static_cast<float>(toSigned16(bits));  // the short form keeps only the low 16 bits
}

}  // namespace

// A field cut short by the end of the file makes no call, and so a cut record emits no vertex.
void emitVertexRecord(std::FILE* stream, std::uint32_t vertexFlags, int command) {
  if (vertexFlags & VF_MATRIX_INDEX) skipStream(stream, 1);
  // Position comes early in the record but is held back until the end, because glVertex3f fixes
  // the vertex with the normal, colour and texture coordinate current at that moment.
  float x = 0, y = 0, z = 0;
  if (vertexFlags & VF_POSITION) {
    x = readComponent(stream, command);
    y = readComponent(stream, command);
    z = readComponent(stream, command);
  }
  if (vertexFlags & VF_NORMAL) {
    float nx = readComponent(stream, command);
    float ny = readComponent(stream, command);
    float nz = readComponent(stream, command);
    if (!archiveStreamEnded) glNormal3f(nx, ny, nz);
  }
  if (vertexFlags & VF_COLOR) {
    GLubyte red = static_cast<GLubyte>(readStreamByte(stream));
    GLubyte green = static_cast<GLubyte>(readStreamByte(stream));
    GLubyte blue = static_cast<GLubyte>(readStreamByte(stream));
    GLubyte alpha = static_cast<GLubyte>(readStreamByte(stream));
    if (!archiveStreamEnded) glColor4ub(red, green, blue, alpha);
  }
  if (vertexFlags & VF_TEXCOORD0) {
    float s = readComponent(stream, command);
    float t = readComponent(stream, command);
    if (!archiveStreamEnded) glTexCoord2f(s, t);
  }
  if (vertexFlags & VF_TEXCOORD1) skipStream(stream, 8);
  if (vertexFlags & VF_TEXCOORD2) skipStream(stream, 8);
  if (vertexFlags & VF_BLOCK24) skipStream(stream, 24);
  if ((vertexFlags & VF_POSITION) && !archiveStreamEnded) glVertex3f(x, y, z);
}
