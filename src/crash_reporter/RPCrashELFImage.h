#pragma once
// Fills the crash-time image record for an ELF image loaded in this process.

#include "crash_reporter/RPCrashImage.h"
#include "sys/LoadedImages.h"

namespace rpcrash {

// The record takes the loaded image's path, header address, executable
// range, load bias as slide, the build id's first 16 bytes as UUID (shorter
// ids are padded with zeros) and the CPU type in Mach numbers. kNoMemory
// when the name cannot be copied.
int elfImageInit(Image* image, const plat::LoadedImage& loaded);

}  // namespace rpcrash
