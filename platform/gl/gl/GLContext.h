#pragma once
// A rendering context of the GL ES 1.1 kind, drawn offscreen by OSMesa.
// One per drawer, used on the main thread. Its framebuffer objects are real
// GL ones; a renderbuffer that took its storage from a GLView is shown in
// that view by presentRenderbuffer().

#include <memory>
#include <vector>

#include "gl/GLES.h"

struct osmesa_context;

namespace plat {

class GLView;
class UIView;

class GLContext {
 public:
  // Only API version 1 (GL ES 1.1) is served; null for another version or
  // when OSMesa cannot make a context.
  static std::unique_ptr<GLContext> create(int apiVersion);
  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Makes `context` current on this thread (null: none). False when it
  // cannot be made current.
  static bool setCurrentContext(GLContext* context);
  static GLContext* currentContext();

  // Gives the renderbuffer bound to `target` storage of the view's size in
  // pixels (bounds times content scale, rounded) and ties it to the view.
  // False when this context is not current, nothing is bound or the size is
  // empty (the renderbuffer then stays without storage).
  bool renderbufferStorage(GLenum target, GLView& view);
  // Reads the bound framebuffer and hands the picture to the view tied to
  // the renderbuffer bound to `target`. False when there is none.
  bool presentRenderbuffer(GLenum target);

 private:
  GLContext() = default;
  struct Tie {
    GLuint renderbuffer;
    std::weak_ptr<UIView> view;
    int width, height;
    double scale;
  };
  osmesa_context* context_ = nullptr;
  // OSMesa wants a buffer of its own to make a context current; drawing
  // goes to the framebuffer objects.
  std::vector<unsigned char> surface_;
  std::vector<Tie> ties_;
  std::vector<unsigned char> pixels_;  // the last read, reused
};

}  // namespace plat
