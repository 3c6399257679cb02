#pragma once
// The GL ES 1.1 calls the drawers make. The calls ES shares with desktop GL
// (viewport, matrices, clear, blending, line width, client arrays, draw
// arrays, flush) are declared by <GL/gl.h> and served by OSMesa once it is
// loaded (gl/GLEntryPoints.cpp); this adds the ES-only ones and the
// framebuffer-object extension under their ES names.
// They act on the current context (GLContext::setCurrentContext).

#include <GL/gl.h>

#define GL_FRAMEBUFFER_OES 0x8D40
#define GL_RENDERBUFFER_OES 0x8D41
#define GL_RENDERBUFFER_WIDTH_OES 0x8D42
#define GL_RENDERBUFFER_HEIGHT_OES 0x8D43
#define GL_RENDERBUFFER_BINDING_OES 0x8CA7
#define GL_COLOR_ATTACHMENT0_OES 0x8CE0
#define GL_FRAMEBUFFER_COMPLETE_OES 0x8CD5
#define GL_RGBA8_OES 0x8058

namespace plat {

void glOrthof(GLfloat left, GLfloat right, GLfloat bottom, GLfloat top, GLfloat zNear, GLfloat zFar);
void glGenFramebuffersOES(GLsizei n, GLuint* framebuffers);
void glDeleteFramebuffersOES(GLsizei n, const GLuint* framebuffers);
void glBindFramebufferOES(GLenum target, GLuint framebuffer);
void glGenRenderbuffersOES(GLsizei n, GLuint* renderbuffers);
void glDeleteRenderbuffersOES(GLsizei n, const GLuint* renderbuffers);
void glBindRenderbufferOES(GLenum target, GLuint renderbuffer);
void glRenderbufferStorageOES(GLenum target, GLenum internalformat, GLsizei width, GLsizei height);
void glFramebufferRenderbufferOES(GLenum target, GLenum attachment, GLenum renderbufferTarget, GLuint renderbuffer);
void glGetRenderbufferParameterivOES(GLenum target, GLenum name, GLint* value);
// GL_FRAMEBUFFER_COMPLETE_OES, another status, or 0 without a current context.
GLenum glCheckFramebufferStatusOES(GLenum target);

}  // namespace plat
