// The desktop GL calls the drawers and contexts make, served by OSMesa's
// entry points once it is loaded (gl/MesaLibrary.h). Before a context exists
// each does what GL does without a current context: nothing.

#include <GL/gl.h>

#include "gl/MesaLibrary.h"

namespace {

// F cannot be deduced from the arguments, so each caller names the function type it wants. A null
// address stays null through the cast, which is what the callers test for.
template <class F>
F entryPoint(const char* name) {
  return reinterpret_cast<F>(plat::mesa::entryPoint(name));
}

}  // namespace

// One forwarding definition per call; the declarations in <GL/gl.h> check
// each signature.
#define ZELVO_GL_CALL(name, parameters, arguments)                 \
  extern "C" void GLAPIENTRY name parameters {                     \
    static const auto call = entryPoint<decltype(&::name)>(#name); \
    if (call) call arguments;                                      \
  }

// Each line expands to a whole function: glFlush looks up "glFlush" on its first call, keeps the
// result, null or not, in its own static, and forwards to it when it is set. Parameters and
// arguments come in parentheses so that their commas do not split the macro's arguments, and both
// lists must keep the same order. A skipped glGetIntegerv or glReadPixels leaves the caller's
// memory untouched, which is why callers such as bound() in GLContext.cpp start from 0.
ZELVO_GL_CALL(glBlendFunc, (GLenum source, GLenum destination), (source, destination))
ZELVO_GL_CALL(glClear, (GLbitfield mask), (mask))
ZELVO_GL_CALL(glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha), (red, green, blue, alpha))
ZELVO_GL_CALL(glColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* pointer),
              (size, type, stride, pointer))
ZELVO_GL_CALL(glDisable, (GLenum capability), (capability))
ZELVO_GL_CALL(glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))
ZELVO_GL_CALL(glEnable, (GLenum capability), (capability))
ZELVO_GL_CALL(glEnableClientState, (GLenum array), (array))
ZELVO_GL_CALL(glFinish, (), ())
ZELVO_GL_CALL(glFlush, (), ())
ZELVO_GL_CALL(glGetIntegerv, (GLenum name, GLint* values), (name, values))
ZELVO_GL_CALL(glLineWidth, (GLfloat width), (width))
ZELVO_GL_CALL(glLoadIdentity, (), ())
ZELVO_GL_CALL(glMatrixMode, (GLenum mode), (mode))
ZELVO_GL_CALL(glOrtho, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar),
              (left, right, bottom, top, zNear, zFar))
ZELVO_GL_CALL(glPixelStorei, (GLenum name, GLint value), (name, value))
ZELVO_GL_CALL(glPopMatrix, (), ())
ZELVO_GL_CALL(glPushMatrix, (), ())
ZELVO_GL_CALL(glReadPixels,
              (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels),
              (x, y, width, height, format, type, pixels))
ZELVO_GL_CALL(glScalef, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))
ZELVO_GL_CALL(glVertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* pointer),
              (size, type, stride, pointer))
ZELVO_GL_CALL(glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

#undef ZELVO_GL_CALL

extern "C" GLenum GLAPIENTRY glGetError() {
  // Written by hand because the macro only makes functions that return void. Without an entry
  // point it answers GL_NO_ERROR, so no error does not by itself prove that a call reached GL.
  static const auto call = entryPoint<decltype(&::glGetError)>("glGetError");
  return call ? call() : GLenum{GL_NO_ERROR};
}
