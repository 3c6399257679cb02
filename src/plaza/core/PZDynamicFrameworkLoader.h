#pragma once
// PZDynamicFrameworkLoader: optional libraries opened when first needed and
// their symbols looked up by name, every answer remembered for the process.
//
// Each library is opened at most once (lazy binding), with one
// "informational" log entry saying whether it loaded; a library that fails
// to open is never tried again. Each symbol is looked up at most once per
// library path, misses included. A mutex guards both tables: the SQLite
// wrappers run on the disk cache's queue while other callers use the main
// thread.
//
// The platform frameworks the client asks for (the account store, the share
// sheet, the advertising identifier) do not exist on Linux: their look-ups
// miss, and callers take their "unavailable" paths. The system-sound and
// 3-D transform wrappers stand over the platform layers that do exist here:
// the audio layer's system-sound service and the graphics layer's affine
// transforms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/Geometry.h"

class PZDynamicFrameworkLoader {
 public:
  PZDynamicFrameworkLoader() = delete;

  // The symbol's address in the framework's executable (the path template
  // filled with the framework name twice), or null.
  static void* loadSymbol(std::string_view symbol, std::string_view framework);
  // A class by its class symbol ("OBJC_CLASS_$_" + name); null when missing.
  static void* loadClass(std::string_view className, std::string_view framework);
  // The text of a string constant (a C string pointer stored at the
  // symbol); none when missing.
  static std::optional<std::string> loadStringConstant(std::string_view constant, std::string_view framework);
  // The random generator reference for PZDynamicSecRandomCopyBytes: on Linux
  // the kernel's generator, which needs none (null).
  static const void* loadkSecRandomDefault() { return nullptr; }

  static std::string frameworkPathTemplate();
  static void setFrameworkPathTemplate(std::string pathTemplate);
  // "libsqlite3.so.0" unless replaced.
  static std::string sqlitePath();
  static void setSqlitePath(std::string path);

  // Forgets every library opened and symbol looked up (the libraries stay
  // mapped: addresses handed out remain good) and restores the default
  // paths, so that a test sees its look-ups as the process's first.
  static void resetForTesting();
};

// The shared look-up step: opens the library (once) and looks the symbol up
// (once); null for a miss.
void* PZDynamicLookUpSymbol(const std::string& libraryPath, std::string_view symbol);

// Fills `bytes` with `count` random bytes from the kernel; 0 on success, -1
// on failure. The generator is ignored.
int PZDynamicSecRandomCopyBytes(const void* generator, size_t count, void* bytes);

// The system-sound service of the audio layer, by the calls the client
// makes. A sound's file is a local path here. Create answers 0 and a new id
// (never 0), or the service's status and leaves *soundID as it was; dispose
// answers the service's status (an id naming no sound is an error); play
// plays once (on the manual and file back ends only recorded) and does
// nothing for an id that names no sound.
int32_t PZDynamicAudioServicesCreateSystemSoundID(const std::string& filePath, uint32_t* soundID);
int32_t PZDynamicAudioServicesDisposeSystemSoundID(uint32_t soundID);
void PZDynamicAudioServicesPlaySystemSound(uint32_t soundID);

// The 3-D transforms the client animates views with. Views here transform
// in their plane only, so the z parts are dropped and the answers are the
// plane's affine transforms. Concat is `a` followed by `b`.
plat::CGAffineTransform PZDynamicCATransform3DMakeScale(double sx, double sy, double sz);
plat::CGAffineTransform PZDynamicCATransform3DMakeTranslation(double tx, double ty, double tz);
plat::CGAffineTransform PZDynamicCATransform3DConcat(const plat::CGAffineTransform& a,
                                                     const plat::CGAffineTransform& b);
