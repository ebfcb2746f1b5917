#include <GL/freeglut.h>

#include <cstdio>

#include "app/start_up.h"
#include "archive/archive.h"
#include "view/keys.h"

int main(int argc, char** argv) {
  // The console work ends before GLUT is touched: no window exists while the user types.
  std::fputs(VIEWER_BANNER, stdout);
  std::fflush(stdout);
  readArchivePath(stdin);

  glutInit(&argc, argv);
  glutInitDisplayMode(0);  // GLUT_RGBA | GLUT_SINGLE: no depth buffer, drawing order decides
  glutInitWindowSize(256, 256);
  glutInitWindowPosition(0, 0);
  glutCreateWindow(VIEWER_TITLE);
  initView();
  initBlending();
  glutDisplayFunc(displayArchive);
  glutKeyboardFunc(handleKey);
  glutSpecialFunc(handleSpecialKey);
  glutMainLoop();
  return 0;
}
