// Turns the recorded viewer into one that makes exactly one display pass once its window would
// be up, as GLUT does when the window is first shown, and streams every call to stderr.
#include <cstdio>
#include <string>

#include "capture/text_form.h"

namespace {

void streamCall(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void drawOnce() {
  if (capture::state().display != nullptr) capture::state().display();
}

capture::TextLog streamed(streamCall);
capture::Attach attached(streamed);
const bool installed = [] {
  capture::setMainLoop(drawOnce);
  return true;
}();

}  // namespace
