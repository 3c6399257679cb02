/*
 * Looks up the OSMesa functions at run time and serves them from one table shared by the whole
 * process.
 */
#include "gl/MesaLibrary.h"

#include "sys/LibraryCalls.h"

namespace plat::mesa {

const Library* library() {
  // A static local is initialised once, even with threads racing here, so a null from a failed
  // load is kept too.
  static const Library* const loaded =
      LibraryCalls::load<Library>({ZELVO_OSMESA_LIBRARY}, [](LibraryCalls& mesa, Library& calls) {
        mesa.find(calls.createContextExt, "OSMesaCreateContextExt");
        mesa.find(calls.destroyContext, "OSMesaDestroyContext");
        mesa.find(calls.makeCurrent, "OSMesaMakeCurrent");
        mesa.find(calls.getCurrentContext, "OSMesaGetCurrentContext");
        mesa.find(calls.getProcAddress, "OSMesaGetProcAddress");
      });
  return loaded;
}

OSMESAproc entryPoint(const char* name) {
  const Library* mesa = library();
  return mesa ? mesa->getProcAddress(name) : nullptr;
}

}  // namespace plat::mesa
