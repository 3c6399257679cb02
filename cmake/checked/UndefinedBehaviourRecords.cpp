// Linked into every program of the checked tree (address and
// undefined-behaviour sanitizers together).
//
// g++ gives each undefined-behaviour check a record of its own (the
// source location, the types it names), and the address sanitizer then
// treats those records as the program's globals: it pads each one and
// registers it at start, about 920,000 of them in a large test program,
// which costs every start of a program a fifth of a second. Nothing but the
// sanitizer's own runtime ever reads them, so the program's globals are
// registered and watched as before and these records are left out.
//
// The compiler's constructors hand each source's globals to
// __asan_register_globals; the definition here, in the program itself,
// takes those calls, moves the records behind the program's own globals in
// the array and passes on only the latter. The array is unregistered at exit
// with the same count.

#include <dlfcn.h>

#include <cstddef>
#include <utility>

namespace {

// The sanitizer's description of one global, as g++ lays it out.
struct Global {
  const void* begin;
  std::size_t size;
  std::size_t sizeWithRedzone;
  const char* name;
  const char* moduleName;
  std::size_t hasDynamicInit;
  const void* location;
  std::size_t odrIndicator;
};

using Registration = void (*)(void*, std::size_t);

// The names g++ gives the records it makes for the checks. Compared here
// byte by byte: the sanitizer's own strncmp, which a call would reach,
// checks both texts' memory first, and this runs for every record.
bool isCheckRecord(const Global& global) {
  constexpr char kPrefix[] = "*.Lubsan_";
  if (global.name == nullptr) return false;
  for (std::size_t i = 0; i + 1 < sizeof kPrefix; ++i)
    if (global.name[i] != kPrefix[i]) return false;
  return true;
}

// How many of the array's globals lie before its first check record.
std::size_t programGlobals(const Global* globals, std::size_t count) {
  std::size_t kept = 0;
  while (kept < count && !isCheckRecord(globals[kept])) ++kept;
  return kept;
}

Registration runtime(const char* name) {
  // RTLD_NEXT: the sanitizer runtime's own function of that name.
  return reinterpret_cast<Registration>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void __asan_register_globals(void* array, std::size_t count) {
  static const Registration registerGlobals = runtime("__asan_register_globals");
  auto* globals = static_cast<Global*>(array);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (isCheckRecord(globals[i])) continue;
    if (i != kept) std::swap(globals[i], globals[kept]);
    ++kept;
  }
  registerGlobals(globals, kept);
}

extern "C" void __asan_unregister_globals(void* array, std::size_t count) {
  static const Registration unregisterGlobals = runtime("__asan_unregister_globals");
  unregisterGlobals(array, programGlobals(static_cast<Global*>(array), count));
}
