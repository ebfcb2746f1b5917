#include "capture/text_form.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
  for (int i = 0; i < 6; ++i) line += (i == 0 ? "" : ", ") + formatDouble(call.wideReal(i));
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

std::string formatFloat(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (std::isnan(value)) return nanBits(bits);
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    float back = std::strtof(text, nullptr);
    if (std::memcmp(&back, &value, sizeof value) == 0) break;
  }
  // Whole numbers read better without an exponent: 100, not 1e+02.
  if (std::strchr(text, 'e') != nullptr && value == std::trunc(value) && std::fabs(value) < 1e9f) {
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(value));
  }
  return text;
}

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

TextLog::TextLog(std::function<void(const std::string&)> onLine) : onLine_(std::move(onLine)) {}

void TextLog::onCall(const Call& call) {
  if (onLine_) {
    onLine_(formatCall(call));
  } else {
    lines_.push_back(formatCall(call));
  }
}

}  // namespace capture
