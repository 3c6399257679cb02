/*
 * Maps the ES names onto the desktop GL that OSMesa provides. The framebuffer-object functions go
 * through a table of entry points filled on first use, while glOrthof uses the ordinary glOrtho.
 * Each wrapper first asks OSMesa for a current context, and a missing context or entry point makes
 * the call do nothing.
 */
#include "gl/GLES.h"

#include "gl/MesaLibrary.h"

namespace plat {
namespace {

// The framebuffer-object entry points of the desktop profile OSMesa serves,
// looked up once: OSMesa's dispatch makes them valid for every context.
struct FboCalls {
  using Gen = void (*)(GLsizei, GLuint*);
  using Del = void (*)(GLsizei, const GLuint*);
  using Bind = void (*)(GLenum, GLuint);
  // An entry whose lookup yields null stays null, and the wrappers skip it.
  Gen genFramebuffers = nullptr, genRenderbuffers = nullptr;
  Del deleteFramebuffers = nullptr, deleteRenderbuffers = nullptr;
  Bind bindFramebuffer = nullptr, bindRenderbuffer = nullptr;
  void (*renderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei) = nullptr;
  void (*framebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint) = nullptr;
  void (*getRenderbufferParameteriv)(GLenum, GLenum, GLint*) = nullptr;
  GLenum (*checkFramebufferStatus)(GLenum) = nullptr;
};

// F is deduced from the field, so the cast always matches the type the pointer is later called
// through.
template <class F>
void lookUp(F& f, const char* name) {
  f = reinterpret_cast<F>(mesa::entryPoint(name));
}

// Filled once, by the first caller, and then kept, null entries included. The wrappers test
// current() before coming here, so the lookup happens with a context in place; keep that order.
const FboCalls& fbo() {
  static const FboCalls calls = [] {
    FboCalls c;
    lookUp(c.genFramebuffers, "glGenFramebuffers");
    lookUp(c.genRenderbuffers, "glGenRenderbuffers");
    lookUp(c.deleteFramebuffers, "glDeleteFramebuffers");
    lookUp(c.deleteRenderbuffers, "glDeleteRenderbuffers");
    lookUp(c.bindFramebuffer, "glBindFramebuffer");
    lookUp(c.bindRenderbuffer, "glBindRenderbuffer");
    lookUp(c.renderbufferStorage, "glRenderbufferStorage");
    lookUp(c.framebufferRenderbuffer, "glFramebufferRenderbuffer");
    lookUp(c.getRenderbufferParameteriv, "glGetRenderbufferParameteriv");
    lookUp(c.checkFramebufferStatus, "glCheckFramebufferStatus");
    return c;
  }();
  return calls;
}

// Every call needs a current context; without one it does nothing, as GL
// calls without a context do.
bool current() {
  const mesa::Library* library = mesa::library();
  return library && library->getCurrentContext() != nullptr;
}

// Takes a pointer to a table member rather than the function itself, so the table is not touched
// until current() has succeeded. Nothing tells the caller that a call was skipped.
template <class F, class... Args>
void call(F FboCalls::*entry, Args... args) {
  if (current() && fbo().*entry) (fbo().*entry)(args...);
}

}  // namespace

// ES takes floats where desktop GL takes doubles; the arguments widen without loss.
void glOrthof(GLfloat left, GLfloat right, GLfloat bottom, GLfloat top, GLfloat zNear, GLfloat zFar) {
  if (current()) glOrtho(left, right, bottom, top, zNear, zFar);
}

// When the call is skipped the array is left unwritten, so callers that may run without a context
// should set the names to 0 beforehand.
void glGenFramebuffersOES(GLsizei n, GLuint* framebuffers) { call(&FboCalls::genFramebuffers, n, framebuffers); }

void glDeleteFramebuffersOES(GLsizei n, const GLuint* framebuffers) {
  call(&FboCalls::deleteFramebuffers, n, framebuffers);
}

// Name 0 goes back to the default framebuffer, which for a GLContext is its 1 by 1 surface.
void glBindFramebufferOES(GLenum target, GLuint framebuffer) {
  call(&FboCalls::bindFramebuffer, target, framebuffer);
}

void glGenRenderbuffersOES(GLsizei n, GLuint* renderbuffers) { call(&FboCalls::genRenderbuffers, n, renderbuffers); }

void glDeleteRenderbuffersOES(GLsizei n, const GLuint* renderbuffers) {
  call(&FboCalls::deleteRenderbuffers, n, renderbuffers);
}

// GLContext reads this binding to decide which renderbuffer gets storage or is presented.
void glBindRenderbufferOES(GLenum target, GLuint renderbuffer) {
  call(&FboCalls::bindRenderbuffer, target, renderbuffer);
}

void glRenderbufferStorageOES(GLenum target, GLenum internalformat, GLsizei width, GLsizei height) {
  call(&FboCalls::renderbufferStorage, target, internalformat, width, height);
}

// Presenting reads pixels from the bound framebuffer, so the renderbuffer must be attached to it
// for its content to reach the view.
void glFramebufferRenderbufferOES(GLenum target, GLenum attachment, GLenum renderbufferTarget, GLuint renderbuffer) {
  call(&FboCalls::framebufferRenderbuffer, target, attachment, renderbufferTarget, renderbuffer);
}

// As with the generated names, `value` is left as it was when the call is skipped.
void glGetRenderbufferParameterivOES(GLenum target, GLenum name, GLint* value) {
  call(&FboCalls::getRenderbufferParameteriv, target, name, value);
}

// Written out because call() returns nothing. The 0 differs from GL_FRAMEBUFFER_COMPLETE_OES, so a
// caller comparing against that, such as presentRenderbuffer(), treats it as not ready.
GLenum glCheckFramebufferStatusOES(GLenum target) {
  if (!current() || !fbo().checkFramebufferStatus) return 0;
  return fbo().checkFramebufferStatus(target);
}

}  // namespace plat
