#include "app/start_up.h"

#include <GL/gl.h>
#include <malloc.h>

#include <cstring>

void readArchivePath(std::FILE* in) {
  std::size_t lineLength = 0;
  int last = EOF;
  int c;
  // The whole line is consumed even when it is too long, so nothing of it is left on stdin.
  while ((c = std::getc(in)) != EOF && c != '\n') {
    if (lineLength < ARCHIVE_PATH_CAPACITY - 1) archivePath[lineLength] = static_cast<char>(c);
    ++lineLength;
    last = c;
  }
  if (c == '\n' && last == '\r') --lineLength;  // the CR belongs to the terminator
  if (lineLength > ARCHIVE_PATH_CAPACITY - 1) lineLength = 0;
  std::memset(archivePath + lineLength, 0, ARCHIVE_PATH_CAPACITY - lineLength);
}

void initView() {
  glClearColor(0, 0, 0, 1);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-128.0, 128.0, -128.0, 128.0, -256.0, 256.0);
}

void initBlending() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void keepPassMemory() {
  // Each redraw allocates a block of the archive's size and frees it at the end of the pass.
  // Left to itself, glibc maps a block that large afresh on every pass and unmaps it on free,
  // and hands the top of the heap back to the kernel once a large block goes: every pass then
  // faults in the whole copy again (32 768 faults at 128 MiB), and Mesa's own per-pass buffers
  // come and go with its moving thresholds. Serving every block from the heap and never
  // trimming it lets later passes reuse the pages of earlier ones. The price is that the
  // copy's pages stay resident between redraws, which the next redraw needs anyway.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
}
