/*
 * Creates OSMesa contexts, tracks which one is current on each thread, and carries rendered pixels
 * from GL to a view. renderbufferStorage() sizes the bound renderbuffer from a view and records
 * the pair as a tie; presentRenderbuffer() later finds that tie, reads the framebuffer back,
 * converts the pixels into the view's spare picture and has the view show it. Both need this
 * context to be current and a renderbuffer to be bound.
 */
#include "gl/GLContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/GLView.h"
#include "gl/MesaLibrary.h"

namespace plat {
namespace {

thread_local GLContext* tCurrent = nullptr;

// The name stays 0, GL's value for nothing bound, when the query writes nothing.
GLint bound(GLenum binding) {
  GLint name = 0;
  glGetIntegerv(binding, &name);
  return name;
}

}  // namespace

std::unique_ptr<GLContext> GLContext::create(int apiVersion) {
  if (apiVersion != 1) return nullptr;
  const mesa::Library* mesa = mesa::library();
  if (mesa == nullptr) return nullptr;
  std::unique_ptr<GLContext> context(new GLContext);
  // No depth, stencil or accumulation buffer: the drawers need none.
  context->context_ = mesa->createContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
  if (context->context_ == nullptr) return nullptr;
  // One RGBA pixel of four bytes, matching the 1 by 1 size given to makeCurrent.
  context->surface_.assign(4, 0);
  return context;
}

GLContext::~GLContext() {
  // Let go before destroying, so that neither OSMesa nor tCurrent is left pointing at a dead
  // context.
  if (tCurrent == this) setCurrentContext(nullptr);
  mesa::library()->destroyContext(context_);
}

bool GLContext::setCurrentContext(GLContext* context) {
  if (context == nullptr) {
    if (const mesa::Library* mesa = mesa::library()) mesa->makeCurrent(nullptr, nullptr, 0, 0, 0);
    tCurrent = nullptr;
    return true;
  }
  // On failure tCurrent keeps its earlier value. The library is not checked for null here, because
  // create() makes a context only after finding it.
  if (!mesa::library()->makeCurrent(context->context_, context->surface_.data(), GL_UNSIGNED_BYTE, 1, 1)) return false;
  tCurrent = context;
  return true;
}

GLContext* GLContext::currentContext() { return tCurrent; }

bool GLContext::renderbufferStorage(GLenum target, GLView& view) {
  if (tCurrent != this || target != GL_RENDERBUFFER_OES) return false;
  const GLint renderbuffer = bound(GL_RENDERBUFFER_BINDING_OES);
  if (renderbuffer == 0) return false;
  const double scale = view.contentScaleFactor() > 0 ? view.contentScaleFactor() : 1.0;
  // For example, 33.3 points at scale 1.5 give 49.95, which rounds to 50 pixels.
  const int width = static_cast<int>(std::lround(view.bounds().width() * scale));
  const int height = static_cast<int>(std::lround(view.bounds().height() * scale));
  if (width < 1 || height < 1) return false;
  // A bound renderbuffer means the framebuffer-object calls, this one
  // among them, are there.
  glRenderbufferStorageOES(target, GL_RGBA8_OES, width, height);
  if (glGetError() != GL_NO_ERROR) return false;
  // A renderbuffer has at most one tie, so new storage replaces the old size and view. The tie
  // holds the view weakly and does not keep it alive.
  std::erase_if(ties_, [&](const Tie& t) { return t.renderbuffer == static_cast<GLuint>(renderbuffer); });
  ties_.push_back({static_cast<GLuint>(renderbuffer), view.weak_from_this(), width, height, scale});
  return true;
}

bool GLContext::presentRenderbuffer(GLenum target) {
  if (tCurrent != this || target != GL_RENDERBUFFER_OES) return false;
  const auto renderbuffer = static_cast<GLuint>(bound(GL_RENDERBUFFER_BINDING_OES));
  auto tie = std::find_if(ties_.begin(), ties_.end(), [&](const Tie& t) { return t.renderbuffer == renderbuffer; });
  if (tie == ties_.end()) return false;
  // The cast holds because ties are made only from a GLView.
  auto view = std::static_pointer_cast<GLView>(tie->view.lock());
  if (!view) return false;
  if (glCheckFramebufferStatusOES(GL_FRAMEBUFFER_OES) != GL_FRAMEBUFFER_COMPLETE_OES) return false;

  const int w = tie->width, h = tie->height;
  pixels_.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  // Rows must follow each other without padding, as the loop below steps by w * 4 bytes; with an
  // alignment of 8, a row of 3 pixels would take 16 bytes instead of 12.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());

  // GL rows run bottom-up in straight RGBA; the picture is top-down,
  // premultiplied ARGB in native words.
  Image& frame = view->frameToFill(w, h, tie->scale);
  if (frame.isNull()) return false;
  cairo_surface_t* surface = frame.surface();
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    // Flips the rows: with h = 3, y = 0 reads GL row 2. The target advances by cairo's stride,
    // which is in bytes and may exceed w * 4.
    const unsigned char* src = pixels_.data() + static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) * 4;
    auto* dst = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x, src += 4) {
      const uint32_t a = src[3];
      // Adding 127 rounds to nearest: c = 200 with a = 128 gives 25727 / 255 = 100.
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      dst[x] = (a << 24) | (pre(src[0]) << 16) | (pre(src[1]) << 8) | pre(src[2]);
    }
  }
  // Paired with the flush above: cairo has to be told that its pixels were changed directly.
  cairo_surface_mark_dirty(surface);
  // This swaps the view's two pictures, so afterwards `frame` refers to the one shown before.
  view->presentFilled();
  return true;
}

}  // namespace plat
