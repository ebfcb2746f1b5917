/*
 * Defines the OpenGL calls themselves, drawing nothing and checking the order in which a display
 * pass makes them. beginPass resets the shared state, the gl functions move it along or abort
 * through fault, and endPass checks what is left. Calls outside that bracket are faults too.
 */
#include "checking_gl.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>

namespace checking {

namespace {

bool inPass = false;
bool inStrip = false;
int flushes = 0;
long strips = 0;

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "GL misuse in a display pass: %s\n", what);
  std::abort();
}

void requireInStrip(const char* call) {
  if (!inPass || !inStrip) fault(call);
}

// Calls a display pass must never make: they belong to start-up and to the keys.
void forbidden(const char* call) { fault(call); }

}  // namespace

void beginPass() {
  inPass = true;
  inStrip = false;
  flushes = 0;
  strips = 0;
}

void endPass() {
  if (inStrip) fault("pass ended inside a strip");
  if (flushes != 1) fault("pass did not end with exactly one glFlush");
  // From here until the next beginPass, strip, vertex and flush calls abort. The strip count stays
  // readable.
  inPass = false;
}

long lastPassStrips() { return strips; }

}  // namespace checking

using namespace checking;

extern "C" {

void glBegin(GLenum mode) {
  // A nonzero flush count is refused as well, so no strip can follow the flush that closes the
  // pass.
  if (!inPass || inStrip || flushes != 0) fault("glBegin inside a strip or outside the pass");
  if (mode != GL_TRIANGLE_STRIP) fault("glBegin with a mode other than GL_TRIANGLE_STRIP");
  inStrip = true;
  ++strips;
}
void glEnd() {
  requireInStrip("glEnd without glBegin");
  inStrip = false;
}
void glVertex3f(GLfloat, GLfloat, GLfloat) { requireInStrip("glVertex3f outside a strip"); }
void glNormal3f(GLfloat, GLfloat, GLfloat) { requireInStrip("glNormal3f outside a strip"); }
void glColor4ub(GLubyte, GLubyte, GLubyte, GLubyte) {
  requireInStrip("glColor4ub outside a strip");
}
void glTexCoord2f(GLfloat, GLfloat) { requireInStrip("glTexCoord2f outside a strip"); }
void glFlush() {
  if (!inPass || inStrip) fault("glFlush inside a strip or outside the pass");
  // A second flush is only counted here; endPass is what rejects it.
  ++flushes;
}

// Linked in with the start-up code; a display pass has no business calling them.
void glClearColor(GLclampf, GLclampf, GLclampf, GLclampf) { forbidden("glClearColor"); }
void glMatrixMode(GLenum) { forbidden("glMatrixMode"); }
void glLoadIdentity() { forbidden("glLoadIdentity"); }
void glOrtho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) { forbidden("glOrtho"); }

}  // extern "C"
