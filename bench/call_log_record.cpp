// The recording GL layer: every call the decoder makes becomes words of the log.
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "call_log.h"

namespace calllog {

// The log is created on first use and handed out by reference; recording only appends, so
// successive passes pile up in it.
Log& recorded() {
  static Log log;
  return log;
}

void writeLog(const std::string& path, const Log& log) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  // Raw words in the machine's byte order with no header; readLog works out the count from the
  // file's size.
  std::size_t written = std::fwrite(log.data(), sizeof log[0], log.size(), file);
  std::fclose(file);
  if (written != log.size()) throw std::runtime_error("short write to " + path);
}

}  // namespace calllog

namespace {

// Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000, not 1.
std::uint32_t bits(float value) {
  std::uint32_t word;
  std::memcpy(&word, &value, sizeof word);
  return word;
}

void put(std::initializer_list<std::uint32_t> words) {
  calllog::Log& log = calllog::recorded();
  log.insert(log.end(), words);
}

}  // namespace

extern "C" {

// Start-up calls: not part of a pass, and not replayed.
void glClearColor(GLclampf, GLclampf, GLclampf, GLclampf) {}
void glMatrixMode(GLenum) {}
void glLoadIdentity() {}
void glOrtho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {}
void glEnable(GLenum) {}
void glBlendFunc(GLenum, GLenum) {}

// These functions carry OpenGL's own names and C linkage, so a decoder linked with them records
// its calls instead of drawing. The number of words put here must match the step replay takes for
// that operation.
void glBegin(GLenum mode) { put({calllog::BEGIN, mode}); }
void glEnd() { put({calllog::END}); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
  put({calllog::VERTEX, bits(x), bits(y), bits(z)});
}
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
  put({calllog::NORMAL, bits(x), bits(y), bits(z)});
}
void glColor4ub(GLubyte r, GLubyte g, GLubyte b, GLubyte a) {
  // Red lands in the lowest byte: 0x11, 0x22, 0x33, 0x44 pack to 0x44332211. Widening before the
  // shift keeps alpha's top bit out of a signed int.
  put({calllog::COLOR,
       std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24});
}
void glTexCoord2f(GLfloat s, GLfloat t) { put({calllog::TEXCOORD, bits(s), bits(t)}); }
void glFlush() { put({calllog::FLUSH}); }

}  // extern "C"
