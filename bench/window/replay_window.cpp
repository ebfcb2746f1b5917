// kzr_bench_window_replay LOG X: the replay side of the window benchmark. A window of the
// viewer's size, mode and drawing state at (X, 0), replaying the recorded pass from memory on
// every redraw; any key clears and redraws, as the viewer's keys do. Each pass is timed as the
// viewer's is (pass_clock.h), from the first call to the end of glFinish.
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/start_up.h"
#include "capture/pass_log.h"
#include "capture/replay.h"
#include "pass_clock.h"

namespace {

capture::PassLog pass;

void display() {
  passclock::Mark start = passclock::now();
  capture::replay(pass);  // ends with the pass's glFlush
  glFinish();
  passclock::report(start);
}

void key(unsigned char, int, int) {
  glClear(GL_COLOR_BUFFER_BIT);
  glutPostRedisplay();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: kzr_bench_window_replay LOG X\n", stderr);
    return 2;
  }
  keepPassMemory();  // the viewer's heap behaviour, so that only the pass differs
  glutInit(&argc, argv);
  capture::LogRead read = capture::readPassLog(argv[1]);
  if (read.failure) {
    std::fprintf(stderr, "kzr_bench_window_replay: %s\n", read.failure->reason.c_str());
    return 1;
  }
  pass = std::move(read.log);
  glutInitDisplayMode(0);
  glutInitWindowSize(256, 256);
  glutInitWindowPosition(std::atoi(argv[2]), 0);
  glutCreateWindow("kzr replay");
  initView();
  initBlending();
  glutDisplayFunc(display);
  glutKeyboardFunc(key);
  glutMainLoop();
  return 0;
}
