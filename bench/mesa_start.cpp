// The least that a picture from Mesa's software renderer costs, as a yardstick for a thumbnail:
// kzr render's own offscreen context of SIDE pixels (default 128) with as many rasteriser
// threads as kzr render gives it, one triangle, the picture read back, and nothing of the
// viewer, the archive or the PNG.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "offscreen/offscreen_context.h"
#include "offscreen/rasteriser_threads.h"

int main(int argc, char** argv) {
  int side = argc > 1 ? std::atoi(argv[1]) : 128;
  if (side <= 0) {
    std::fprintf(stderr, "usage: %s [SIDE]\n", argv[0]);
    return 2;
  }
  // kzr render's rule for one picture: a thread for each tile of 64 pixels, at most a core each.
  int tilesAcross = (side + 63) / 64;
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int threads = offscreen::rasteriserThreadsRoom(std::min(cores, tilesAcross * tilesAcross));
  ::setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 0);
  offscreen::Context context(side);
  if (!context.ok()) {
    std::fprintf(stderr, "%s\n", context.failure().c_str());
    return 1;
  }
  glBegin(GL_TRIANGLES);
  glColor3ub(255, 128, 0);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(0, 1);
  glEnd();
  return context.rgbRows().empty() ? 1 : 0;
}
