/*
 * Each GL and GLUT function here turns its call into one line of text and gives it to record(),
 * which passes it to onCall and, while keepCalls is set, adds it to the list behind calls(). Some
 * also keep state: glBegin and glEnd the nesting, the normal, colour and texture calls the current
 * attributes, and the glut registrations their callbacks. That state is global to the process and
 * has no lock, so tests in one process share it. clearCalls() between tests resets only the lines
 * and the nesting counts.
 */
#include "gl_recording.h"

#include <GL/freeglut.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace recording {

void (*onCall)(const std::string& line) = nullptr;
bool keepCalls = true;
void (*onMainLoop)() = nullptr;
void (*displayCallback)() = nullptr;
void (*keyboardCallback)(unsigned char, int, int) = nullptr;
void (*specialCallback)(int, int, int) = nullptr;

namespace {

std::vector<std::string> recorded;
// OpenGL's own initial values: normal along +z, opaque white, texture coordinate 0, 0.
CurrentAttributes attributes{{0, 0, 1}, {255, 255, 255, 255}, {0, 0}};
int open = 0;
int faults = 0;

void record(std::string line) {
  // onCall comes first because the line is moved from below and would be empty afterwards.
  if (onCall != nullptr) onCall(line);
  if (keepCalls) recorded.push_back(std::move(line));
}

std::string nanBits(std::uint64_t bits) {
  char text[32];
  std::snprintf(text, sizeof text, "nan:0x%llx", static_cast<unsigned long long>(bits));
  return text;
}

// The mask of glClear comes through here as well. Only single values have names, so a combination
// such as colour and depth bits falls to the default and is written as 0x4100.
std::string enumName(GLenum value) {
  switch (value) {
    case GL_TRIANGLE_STRIP: return "GL_TRIANGLE_STRIP";
    case GL_PROJECTION: return "GL_PROJECTION";
    case GL_BLEND: return "GL_BLEND";
    case GL_SRC_ALPHA: return "GL_SRC_ALPHA";
    case GL_ONE_MINUS_SRC_ALPHA: return "GL_ONE_MINUS_SRC_ALPHA";
    case GL_COLOR_BUFFER_BIT: return "GL_COLOR_BUFFER_BIT";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%04x", value);
      return text;
    }
  }
}

std::string byteHex(GLubyte value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

std::string f(float value) { return formatFloat(value); }
std::string d(double value) { return formatDouble(value); }

}  // namespace

// Tries 1 to 9 significant digits and stops at the first text that reads back to the same bits; 9
// are enough for every float. 0.1f stops at "0.1", though as a double it is nearer 0.100000001.
// Comparing bytes instead of using == keeps -0 apart from 0.
std::string formatFloat(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Taken out before the loop, since the text "nan" would lose the payload bits.
  if (std::isnan(value)) return nanBits(bits);
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    float back = std::strtof(text, nullptr);
    if (std::memcmp(&back, &value, sizeof value) == 0) break;
  }
  // Whole numbers read better without an exponent: 100, not 1e+02.
  if (std::strchr(text, 'e') != nullptr && value == std::trunc(value) && std::fabs(value) < 1e9f) {
    // A whole number printed this way is exact, so it still reads back to the same bits. From 1e9
    // up the exponent stays: 1e9f is written 1e+09.
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
  }
  return text;
}

// Works as formatFloat() does, with up to 17 digits, which 0.1 + 0.2 needs in full:
// 0.30000000000000004. Whole numbers are written out below 1e15, where a double still holds each
// of them exactly.
std::string formatDouble(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (std::isnan(value)) return nanBits(bits);
  char text[32];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    double back = std::strtod(text, nullptr);
    if (std::memcmp(&back, &value, sizeof value) == 0) break;
  }
  if (std::strchr(text, 'e') != nullptr && value == std::trunc(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  }
  return text;
}

const std::vector<std::string>& calls() { return recorded; }
// The current attributes, the registered callbacks and the hooks stay as they are, so a test that
// depends on them has to set them itself.
void clearCalls() {
  recorded.clear();
  open = 0;
  faults = 0;
}
const CurrentAttributes& current() { return attributes; }
int openStrips() { return open; }
int nestingFaults() { return faults; }

}  // namespace recording

using namespace recording;

extern "C" {

void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
  record("glClearColor(" + f(r) + ", " + f(g) + ", " + f(b) + ", " + f(a) + ")");
}
void glMatrixMode(GLenum mode) { record("glMatrixMode(" + enumName(mode) + ")"); }
void glLoadIdentity() { record("glLoadIdentity()"); }
void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble fa) {
  record("glOrtho(" + d(l) + ", " + d(r) + ", " + d(b) + ", " + d(t) + ", " + d(n) + ", " + d(fa) +
         ")");
}
void glEnable(GLenum cap) { record("glEnable(" + enumName(cap) + ")"); }
void glBlendFunc(GLenum s, GLenum dst) {
  record("glBlendFunc(" + enumName(s) + ", " + enumName(dst) + ")");
}
void glClear(GLbitfield mask) { record("glClear(" + enumName(mask) + ")"); }
void glRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
  record("glRotatef(" + f(a) + ", " + f(x) + ", " + f(y) + ", " + f(z) + ")");
}
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  record("glTranslatef(" + f(x) + ", " + f(y) + ", " + f(z) + ")");
}
void glScalef(GLfloat x, GLfloat y, GLfloat z) {
  record("glScalef(" + f(x) + ", " + f(y) + ", " + f(z) + ")");
}
// A second glBegin counts a fault and leaves open at 2, so the glEnd after it counts another:
// glBegin, glBegin, glEnd gives two faults.
void glBegin(GLenum mode) {
  if (open != 0) ++faults;
  ++open;
  record("glBegin(" + enumName(mode) + ")");
}
void glEnd() {
  if (open != 1) ++faults;
  // Set to 0 rather than lowered, so that after a fault the next pair is judged afresh, and a
  // stray glEnd cannot take the count below zero.
  open = 0;
  record("glEnd()");
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
  record("glVertex3f(" + f(x) + ", " + f(y) + ", " + f(z) + ")");
}
// The attribute is stored before the line is recorded, so an onCall that reads current() already
// sees the new value.
void glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
  attributes.normal[0] = x;
  attributes.normal[1] = y;
  attributes.normal[2] = z;
  record("glNormal3f(" + f(x) + ", " + f(y) + ", " + f(z) + ")");
}
void glColor4ub(GLubyte r, GLubyte g, GLubyte b, GLubyte a) {
  attributes.color[0] = r;
  attributes.color[1] = g;
  attributes.color[2] = b;
  attributes.color[3] = a;
  record("glColor4ub(" + byteHex(r) + ", " + byteHex(g) + ", " + byteHex(b) + ", " + byteHex(a) +
         ")");
}
void glTexCoord2f(GLfloat s, GLfloat t) {
  attributes.texCoord[0] = s;
  attributes.texCoord[1] = t;
  record("glTexCoord2f(" + f(s) + ", " + f(t) + ")");
}
void glFlush() { record("glFlush()"); }

void glutInit(int* argc, char** argv) {
  std::string line = "glutInit(" + std::to_string(*argc);
  // argv[0] is left out of the text but still counted, so the line does not depend on the
  // program's path: one argument "x" gives glutInit(2, "x"). argc and argv are left unchanged.
  for (int i = 1; i < *argc; ++i) line += std::string(", \"") + argv[i] + "\"";
  record(line + ")");
}
void glutInitDisplayMode(unsigned int mode) {
  record("glutInitDisplayMode(" + std::to_string(mode) + ")");
}
void glutInitWindowSize(int w, int h) {
  record("glutInitWindowSize(" + std::to_string(w) + ", " + std::to_string(h) + ")");
}
void glutInitWindowPosition(int x, int y) {
  record("glutInitWindowPosition(" + std::to_string(x) + ", " + std::to_string(y) + ")");
}
int glutCreateWindow(const char* title) {
  record(std::string("glutCreateWindow(\"") + title + "\")");
  // A plausible window number, as GLUT counts its windows from 1.
  return 1;
}
// The callback is kept for the test to call, and its address, which can differ from run to run,
// stays out of the line.
void glutDisplayFunc(void (*callback)()) {
  displayCallback = callback;
  record("glutDisplayFunc()");
}
void glutKeyboardFunc(void (*callback)(unsigned char, int, int)) {
  keyboardCallback = callback;
  record("glutKeyboardFunc()");
}
void glutSpecialFunc(void (*callback)(int, int, int)) {
  specialCallback = callback;
  record("glutSpecialFunc()");
}
void glutMainLoop() {
  record("glutMainLoop()");
  // This is where a test plays the event loop through the stored callbacks; with no hook set, the
  // call returns at once.
  if (onMainLoop != nullptr) onMainLoop();
}
// Only recorded: no redraw follows unless the test calls displayCallback itself.
void glutPostRedisplay() { record("glutPostRedisplay()"); }

}  // extern "C"
