/*
 * Walks a pass log and makes each call directly through the linked GL, undoing the packing that
 * PassRecorder applied. A current context must exist beforehand.
 */
#include "capture/replay.h"

#include <GL/gl.h>

#include "capture/bits.h"

namespace capture {

namespace {
// Reinterprets the bits rather than converting the number: 0x3f800000 gives 1.0f.
float real(std::uint32_t word) { return sameBits<float>(word); }
}  // namespace

void replay(const PassLog& log) {
  for (const LoggedCall& call : log) {
    const std::uint32_t* w = call.word;
    switch (call.op) {
      case Op::Begin: glBegin(w[0]); break;
      case Op::End: glEnd(); break;
      case Op::Vertex: glVertex3f(real(w[0]), real(w[1]), real(w[2])); break;
      case Op::Normal: glNormal3f(real(w[0]), real(w[1]), real(w[2])); break;
      case Op::Color:
        // The casts keep the low byte of each shift: 0x40f08010 gives 0x10, 0x80, 0xf0, 0x40.
        glColor4ub(static_cast<GLubyte>(w[0]), static_cast<GLubyte>(w[0] >> 8),
                   static_cast<GLubyte>(w[0] >> 16), static_cast<GLubyte>(w[0] >> 24));
        break;
      case Op::TexCoord: glTexCoord2f(real(w[0]), real(w[1])); break;
      case Op::Flush: glFlush(); break;
      default: break;  // a log holds nothing else
    }
  }
}

}  // namespace capture
