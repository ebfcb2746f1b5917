/*
 * Applies the rules of a display pass to calls delivered by the capture, as a small state machine.
 * The free functions at the end all go to one shared PassChecks, which resets in begin, follows
 * the calls in onCall and judges the final state in end.
 */
#include "pass_checks.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

#include "capture/capture.h"

namespace checking {

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "GL misuse in a display pass: %s\n", what);
  std::abort();
}

class PassChecks : public capture::Consumer {
 public:
  void begin() {
    inPass_ = true;
    inStrip_ = false;
    flushes_ = 0;
    strips_ = 0;
    vertices_ = 0;
  }
  void end() {
    if (inStrip_) fault("pass ended inside a strip");
    if (flushes_ != 1) fault("pass did not end with exactly one glFlush");
    // Strip and vertex counts are left alone, so they can be read until the next begin clears
    // them.
    inPass_ = false;
  }
  long strips() const { return strips_; }
  long vertices() const { return vertices_; }

  void onCall(const capture::Call& call) override {
    using capture::Op;
    switch (call.op) {
      case Op::Begin:
        // The flush count makes a strip after the closing flush a fault.
        if (!inPass_ || inStrip_ || flushes_ != 0)
          fault("glBegin inside a strip or outside the pass");
        if (call.word[0] != GL_TRIANGLE_STRIP)
          fault("glBegin with a mode other than GL_TRIANGLE_STRIP");
        inStrip_ = true;
        ++strips_;
        break;
      case Op::End:
        requireInStrip("glEnd without glBegin");
        inStrip_ = false;
        break;
      case Op::Vertex:
        requireInStrip("glVertex3f outside a strip");
        ++vertices_;
        break;
      case Op::Normal: requireInStrip("glNormal3f outside a strip"); break;
      case Op::Color: requireInStrip("glColor4ub outside a strip"); break;
      case Op::TexCoord: requireInStrip("glTexCoord2f outside a strip"); break;
      case Op::Flush:
        if (!inPass_ || inStrip_) fault("glFlush inside a strip or outside the pass");
        // Counting without complaint leaves both a missing and a repeated flush to end.
        ++flushes_;
        break;
      // Operations not listed above abort, so a newly captured one is refused until it gets a
      // case.
      default: fault("a call that belongs to start-up or to the keys");
    }
  }

 private:
  void requireInStrip(const char* what) const {
    if (!inPass_ || !inStrip_) fault(what);
  }

  bool inPass_ = false;
  bool inStrip_ = false;
  int flushes_ = 0;
  long strips_ = 0;
  long vertices_ = 0;
};

// The first use attaches the checker to the capture, so beginPass has to come before the calls to
// be checked. The instance is built before the attachment and therefore outlives it at exit.
PassChecks& checks() {
  static PassChecks instance;
  static capture::Attach attached(instance);
  return instance;
}

}  // namespace

void beginPass() { checks().begin(); }
void endPass() { checks().end(); }
long lastPassStrips() { return checks().strips(); }
long lastPassVertices() { return checks().vertices(); }

}  // namespace checking
