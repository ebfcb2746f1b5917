#include "capture/text_form.h"

#include <GL/gl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "capture/bits.h"

namespace capture {

namespace {

std::string nanBits(std::uint64_t bits) {
  char text[32];
  std::snprintf(text, sizeof text, "nan:0x%llx", static_cast<unsigned long long>(bits));
  return text;
}

std::string enumName(std::uint32_t value) {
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

std::string byteHex(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

// Significant digits of the shortest decimal that reads back to `value` (1 for an infinity).
template <typename Real>
int shortestDigits(Real value) {
  char text[64];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  char* exponent = std::find(text, end, 'e');
  auto digits = std::count_if(text, exponent, [](char c) { return c >= '0' && c <= '9'; });
  return std::max(1, static_cast<int>(digits));
}

// The shortest decimal that reads back to `value`, laid out as printf's %g lays it out: with an
// exponent only when it is below -4 or not below the digit count. A whole number below
// `wholeLimit` that would take an exponent reads better written out: 100, not 1e+02.
template <typename Real>
std::string shortestText(Real value, Real wholeLimit) {
  if (std::isnan(value)) {
    // No decimal carries a NaN's payload: its bits, as the same-sized unsigned integer.
    return nanBits(
        sameBits<std::conditional_t<sizeof(Real) == 4, std::uint32_t, std::uint64_t>>(value));
  }
  char text[64];
  char* end;
  Real back;
  // Rounded to the shortest count of digits, as %g rounds, the value reads back the same except
  // at a power of two, where the interval that reads back is lopsided and the rounded digits can
  // fall outside it: one digit more then.
  int digits = shortestDigits(value);
  do {
    end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits++).ptr;
    std::from_chars(text, end, back);
  } while (std::memcmp(&back, &value, sizeof value) != 0 &&
           digits <= std::numeric_limits<Real>::max_digits10);
  if (std::find(text, end, 'e') != end && value == std::trunc(value) &&
      std::fabs(value) < wholeLimit) {
    end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0).ptr;
  }
  return std::string(text, end);
}

std::string integer(std::uint32_t bits) { return std::to_string(static_cast<int>(bits)); }

// "name(a, b, c)" with the first `count` words of the call, each written by `form`.
template <typename Form>
std::string withWords(const char* name, int count, Form form) {
  std::string line = std::string(name) + "(";
  for (int i = 0; i < count; ++i) line += (i == 0 ? "" : ", ") + form(i);
  return line + ")";
}

std::string withFloats(const char* name, const Call& call, int count) {
  return withWords(name, count, [&](int i) { return formatFloat(call.real(i)); });
}

std::string withEnums(const char* name, const Call& call, int count) {
  return withWords(name, count, [&](int i) { return enumName(call.word[i]); });
}

std::string glutInitLine(const Call& call) {
  std::string line = "glutInit(" + std::to_string(call.argc);
  for (int i = 1; i < call.argc; ++i) line += std::string(", \"") + call.argv[i] + "\"";
  return line + ")";
}

std::string orthoLine(const Call& call) {
  std::string line = "glOrtho(";
  for (int i = 0; i < 6; ++i) line += (i == 0 ? "" : ", ") + formatFloat(call.wideReal(i));
  return line + ")";
}

}  // namespace

std::string formatCall(const Call& call) {
  switch (call.op) {
    case Op::ClearColor: return withFloats("glClearColor", call, 4);
    case Op::MatrixMode: return withEnums("glMatrixMode", call, 1);
    case Op::LoadIdentity: return "glLoadIdentity()";
    case Op::Ortho: return orthoLine(call);
    case Op::Enable: return withEnums("glEnable", call, 1);
    case Op::BlendFunc: return withEnums("glBlendFunc", call, 2);
    case Op::Clear: return withEnums("glClear", call, 1);
    case Op::Rotate: return withFloats("glRotatef", call, 4);
    case Op::Translate: return withFloats("glTranslatef", call, 3);
    case Op::Scale: return withFloats("glScalef", call, 3);
    case Op::Begin: return withEnums("glBegin", call, 1);
    case Op::End: return "glEnd()";
    case Op::Vertex: return withFloats("glVertex3f", call, 3);
    case Op::Normal: return withFloats("glNormal3f", call, 3);
    case Op::Color: return withWords("glColor4ub", 4, [&](int i) { return byteHex(call.word[i]); });
    case Op::TexCoord: return withFloats("glTexCoord2f", call, 2);
    case Op::Flush: return "glFlush()";
    case Op::GlutInit: return glutInitLine(call);
    case Op::GlutInitDisplayMode:
      return "glutInitDisplayMode(" + std::to_string(call.word[0]) + ")";
    case Op::GlutInitWindowSize:
      return withWords("glutInitWindowSize", 2, [&](int i) { return integer(call.word[i]); });
    case Op::GlutInitWindowPosition:
      return withWords("glutInitWindowPosition", 2, [&](int i) { return integer(call.word[i]); });
    case Op::GlutCreateWindow: return std::string("glutCreateWindow(\"") + call.text + "\")";
    case Op::GlutDisplayFunc: return "glutDisplayFunc()";
    case Op::GlutKeyboardFunc: return "glutKeyboardFunc()";
    case Op::GlutSpecialFunc: return "glutSpecialFunc()";
    case Op::GlutMainLoop: return "glutMainLoop()";
    case Op::GlutPostRedisplay: return "glutPostRedisplay()";
  }
  return "unknown call";
}

std::string formatFloat(float value) { return shortestText(value, 1e9f); }
std::string formatFloat(double value) { return shortestText(value, 1e15); }

TextLog::TextLog(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}

void TextLog::onCall(const Call& call) {
  if (onLine_) {
    onLine_(formatCall(call));
  } else {
    lines_.push_back(formatCall(call));
  }
}

}  // namespace capture
