/*
 * Looks up one function pointer for each GL call it forwards, then turns captured calls back into
 * real GL calls with the same arguments. The constructor fills the whole table up front, so onCall
 * has only to pick a pointer by op and unpack the call's words: enums and masks as they stand,
 * floats through real(), glOrtho's doubles through wideReal(). The pointers are not tested at call
 * time, so missing() has to be nullptr before the first call arrives.
 */
#include "capture/gl_forward.h"

#include <GL/gl.h>

#include <type_traits>

namespace capture {

// decltype takes each signature from GL's header without using the function itself, so this table
// needs no GL symbol at link time.
struct GlForward::Functions {
  decltype(&::glClearColor) clearColor;
  decltype(&::glMatrixMode) matrixMode;
  decltype(&::glLoadIdentity) loadIdentity;
  decltype(&::glOrtho) ortho;
  decltype(&::glEnable) enable;
  decltype(&::glBlendFunc) blendFunc;
  decltype(&::glClear) clear;
  decltype(&::glRotatef) rotate;
  decltype(&::glTranslatef) translate;
  decltype(&::glScalef) scale;
  decltype(&::glBegin) begin;
  decltype(&::glEnd) end;
  decltype(&::glVertex3f) vertex;
  decltype(&::glNormal3f) normal;
  decltype(&::glColor4ub) color;
  decltype(&::glTexCoord2f) texCoord;
  decltype(&::glFlush) flush;
};

GlForward::GlForward(Resolver resolve) : gl_(std::make_unique<Functions>()) {
  Functions& gl = *gl_;
  auto resolveInto = [this, resolve](auto& slot, const char* name) {
    void* address = resolve(name);
    // The first unknown name stays: if glOrtho and glClear both fail, missing_ is "glOrtho". The
    // names are string literals, so keeping the bare pointer is enough.
    if (address == nullptr && missing_ == nullptr) missing_ = name;
    // decltype(slot) is a reference type, and the cast needs the plain pointer type beneath it.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
  resolveInto(gl.clearColor, "glClearColor");
  resolveInto(gl.matrixMode, "glMatrixMode");
  resolveInto(gl.loadIdentity, "glLoadIdentity");
  resolveInto(gl.ortho, "glOrtho");
  resolveInto(gl.enable, "glEnable");
  resolveInto(gl.blendFunc, "glBlendFunc");
  resolveInto(gl.clear, "glClear");
  resolveInto(gl.rotate, "glRotatef");
  resolveInto(gl.translate, "glTranslatef");
  resolveInto(gl.scale, "glScalef");
  resolveInto(gl.begin, "glBegin");
  resolveInto(gl.end, "glEnd");
  resolveInto(gl.vertex, "glVertex3f");
  resolveInto(gl.normal, "glNormal3f");
  resolveInto(gl.color, "glColor4ub");
  resolveInto(gl.texCoord, "glTexCoord2f");
  resolveInto(gl.flush, "glFlush");
}

// Defaulted here, where Functions is complete; unique_ptr could not delete it from the header's
// forward declaration.
GlForward::~GlForward() = default;

void GlForward::onCall(const Call& c) {
  const std::uint32_t* w = c.word;
  switch (c.op) {
    case Op::ClearColor: gl_->clearColor(c.real(0), c.real(1), c.real(2), c.real(3)); break;
    case Op::MatrixMode: gl_->matrixMode(w[0]); break;
    case Op::LoadIdentity: gl_->loadIdentity(); break;
    case Op::Ortho:
      gl_->ortho(c.wideReal(0), c.wideReal(1), c.wideReal(2), c.wideReal(3), c.wideReal(4),
                 c.wideReal(5));
      break;
    case Op::Enable: gl_->enable(w[0]); break;
    case Op::BlendFunc: gl_->blendFunc(w[0], w[1]); break;
    case Op::Clear: gl_->clear(w[0]); break;
    case Op::Rotate: gl_->rotate(c.real(0), c.real(1), c.real(2), c.real(3)); break;
    case Op::Translate: gl_->translate(c.real(0), c.real(1), c.real(2)); break;
    case Op::Scale: gl_->scale(c.real(0), c.real(1), c.real(2)); break;
    case Op::Begin: gl_->begin(w[0]); break;
    case Op::End: gl_->end(); break;
    case Op::Vertex: gl_->vertex(c.real(0), c.real(1), c.real(2)); break;
    case Op::Normal: gl_->normal(c.real(0), c.real(1), c.real(2)); break;
    case Op::Color:
      // Each channel has a word of its own in a Call, unlike the packed word of a LoggedCall.
      gl_->color(static_cast<GLubyte>(w[0]), static_cast<GLubyte>(w[1]), static_cast<GLubyte>(w[2]),
                 static_cast<GLubyte>(w[3]));
      break;
    case Op::TexCoord: gl_->texCoord(c.real(0), c.real(1)); break;
    case Op::Flush: gl_->flush(); break;
    default: break;  // GLUT's calls have no GL counterpart
  }
}

}  // namespace capture
