// Turns the recorded viewer into a child a test can watch: every GL and GLUT call goes to
// stderr as it happens, preceded once by the path as it stood at the first call.
#include <cstdio>
#include <string>

#include "app/start_up.h"
#include "capture/text_form.h"

namespace {

void printPathOnce() {
  static bool printed = false;
  if (printed) return;
  printed = true;
  std::fputs("archivePath:", stderr);
  for (const char* c = archivePath; *c != '\0'; ++c) {
    std::fprintf(stderr, " %02x", static_cast<unsigned char>(*c));
  }
  std::fputc('\n', stderr);
}

void streamCall(const std::string& line) {
  printPathOnce();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

capture::TextLog streamed(streamCall);
capture::Attach attached(streamed);

}  // namespace
