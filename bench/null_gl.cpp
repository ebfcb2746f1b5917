// A GL that does nothing: the decoder's calls still leave it, one call each, so what a pass
// costs against this layer is the decoder's own share.
#include <GL/gl.h>

extern "C" {

void glClearColor(GLclampf, GLclampf, GLclampf, GLclampf) {}
void glMatrixMode(GLenum) {}
void glLoadIdentity() {}
void glOrtho(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble) {}
void glEnable(GLenum) {}
void glBlendFunc(GLenum, GLenum) {}
void glBegin(GLenum) {}
void glEnd() {}
void glVertex3f(GLfloat, GLfloat, GLfloat) {}
void glNormal3f(GLfloat, GLfloat, GLfloat) {}
void glColor4ub(GLubyte, GLubyte, GLubyte, GLubyte) {}
void glTexCoord2f(GLfloat, GLfloat) {}
void glFlush() {}

}  // extern "C"
