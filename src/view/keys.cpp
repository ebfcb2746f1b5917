#include "view/keys.h"

#include <GL/freeglut.h>

// The view is OpenGL's projection matrix itself, so a step is one call and nothing is stored.
void handleKey(unsigned char key, int, int) {
  switch (key) {
    case 's': glRotatef(15.0f, 1.0f, 0.0f, 0.0f); break;
    case 'w': glRotatef(-15.0f, 1.0f, 0.0f, 0.0f); break;
    case 'd': glRotatef(15.0f, 0.0f, 1.0f, 0.0f); break;
    case 'a': glRotatef(-15.0f, 0.0f, 1.0f, 0.0f); break;
    case 'q': glRotatef(15.0f, 0.0f, 0.0f, 1.0f); break;
    case 'e': glRotatef(-15.0f, 0.0f, 0.0f, 1.0f); break;
    case 'i': glTranslatef(0.0f, 5.0f, 0.0f); break;
    case 'k': glTranslatef(0.0f, -5.0f, 0.0f); break;
    case 'j': glTranslatef(5.0f, 0.0f, 0.0f); break;
    case 'l': glTranslatef(-5.0f, 0.0f, 0.0f); break;
    case 'o': glTranslatef(0.0f, 0.0f, 5.0f); break;
    case 'u': glTranslatef(0.0f, 0.0f, -5.0f); break;
    case 'f': glScalef(0.5f, 0.5f, 0.5f); break;
    case 'h': glScalef(2.0f, 2.0f, 2.0f); break;
    default: break;  // any other key still gives a clean redraw
  }
  glClear(GL_COLOR_BUFFER_BIT);
  glutPostRedisplay();
}

void handleSpecialKey(int, int, int) {}
