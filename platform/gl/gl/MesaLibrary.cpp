#include "gl/MesaLibrary.h"

#include <dlfcn.h>

namespace plat::mesa {
namespace {

template <class F>
bool find(void* handle, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(handle, name));
  return f != nullptr;
}

}  // namespace

const Library* library() {
  static const Library* const loaded = []() -> const Library* {
    // Kept for the rest of the run: contexts and entry points outlive any
    // one caller.
    void* handle = dlopen(ZELVO_OSMESA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static Library calls;
    const bool complete = find(handle, calls.createContextExt, "OSMesaCreateContextExt") &&
                          find(handle, calls.destroyContext, "OSMesaDestroyContext") &&
                          find(handle, calls.makeCurrent, "OSMesaMakeCurrent") &&
                          find(handle, calls.getCurrentContext, "OSMesaGetCurrentContext") &&
                          find(handle, calls.getProcAddress, "OSMesaGetProcAddress");
    return complete ? &calls : nullptr;
  }();
  return loaded;
}

OSMESAproc entryPoint(const char* name) {
  const Library* mesa = library();
  return mesa ? mesa->getProcAddress(name) : nullptr;
}

}  // namespace plat::mesa
