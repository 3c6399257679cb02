#pragma once
// OSMesa, loaded when a context is first made rather than at every start:
// the library and the compiler back end it brings take a fifth of a second
// to load, and most runs draw no GL at all.

#include <GL/osmesa.h>

namespace plat::mesa {

struct Library {
  OSMesaContext (*createContextExt)(GLenum format, GLint depthBits, GLint stencilBits, GLint accumBits,
                                    OSMesaContext sharelist) = nullptr;
  void (*destroyContext)(OSMesaContext context) = nullptr;
  GLboolean (*makeCurrent)(OSMesaContext context, void* buffer, GLenum type, GLsizei width, GLsizei height) = nullptr;
  OSMesaContext (*getCurrentContext)() = nullptr;
  OSMESAproc (*getProcAddress)(const char* name) = nullptr;
};

// The loaded library, or nullptr where it cannot be loaded (then no
// context can be made and every GL call does nothing).
const Library* library();

// The GL entry point NAME, valid for every context; nullptr without the
// library.
OSMESAproc entryPoint(const char* name);

}  // namespace plat::mesa
