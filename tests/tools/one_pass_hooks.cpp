// Turns the recorded viewer into one that makes exactly one display pass once its window would
// be up, as GLUT does when the window is first shown, and streams every call to stderr.
#include <cstdio>
#include <string>

#include "gl_recording.h"

namespace {

void streamCall(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void drawOnce() {
  if (recording::displayCallback != nullptr) recording::displayCallback();
}

const bool installed = [] {
  recording::onCall = streamCall;
  recording::onMainLoop = drawOnce;
  return true;
}();

}  // namespace
