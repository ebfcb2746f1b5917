/*
 * Loads a call log from disk and turns its words back into GL calls in the current context. The
 * words carry no lengths, so replay relies on the operation word to know how many arguments
 * follow.
 */
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "call_log.h"

namespace calllog {

namespace {
// Undoes the recorder's bits(); a cast would convert the integer's value instead of restoring the
// float.
float real(std::uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof value);
  return value;
}
}  // namespace

Log readLog(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot read " + path);
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  // Bytes become words, so 24 bytes give 6; a failed ftell (-1) counts as an empty file.
  Log log(static_cast<std::size_t>(size > 0 ? size : 0) / sizeof(std::uint32_t));
  std::size_t read = std::fread(log.data(), sizeof log[0], log.size(), file);
  std::fclose(file);
  if (read != log.size()) throw std::runtime_error("short read from " + path);
  return log;
}

void replay(const Log& log) {
  const std::uint32_t* word = log.data();
  const std::uint32_t* end = word + log.size();
  // `word` must stand on an operation here. BEGIN at 0 takes two words, a VERTEX at 2 takes four,
  // and the next operation is at 6.
  while (word < end) {
    switch (word[0]) {
      case BEGIN:
        glBegin(word[1]);
        word += 2;
        break;
      case END:
        glEnd();
        word += 1;
        break;
      case VERTEX:
        glVertex3f(real(word[1]), real(word[2]), real(word[3]));
        word += 4;
        break;
      case NORMAL:
        glNormal3f(real(word[1]), real(word[2]), real(word[3]));
        word += 4;
        break;
      case COLOR:
        // Each cast keeps the low eight bits, so 0x44332211 yields 0x11, 0x22, 0x33, 0x44.
        glColor4ub(static_cast<GLubyte>(word[1]), static_cast<GLubyte>(word[1] >> 8),
                   static_cast<GLubyte>(word[1] >> 16), static_cast<GLubyte>(word[1] >> 24));
        word += 2;
        break;
      case TEXCOORD:
        glTexCoord2f(real(word[1]), real(word[2]));
        word += 3;
        break;
      case FLUSH:
        glFlush();
        word += 1;
        break;
      default:
        throw std::runtime_error("unknown operation in call log");
    }
  }
}

}  // namespace calllog
