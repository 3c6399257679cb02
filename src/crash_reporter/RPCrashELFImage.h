#pragma once
// Fills the crash-time image record for an ELF image loaded in this process.

#include "crash_reporter/RPCrashImage.h"
#include "sys/LoadedImages.h"

#include <cstdint>

namespace rpcrash {

// The record takes the loaded image's path, header address, executable
// range, load bias as slide, the build id's first 16 bytes as UUID (shorter
// ids are padded with zeros) and the CPU type in Mach numbers. kNoMemory
// when the name cannot be copied.
int elfImageInit(Image* image, const plat::LoadedImage& loaded);

}  // namespace rpcrash

namespace rpcrash {

// The dynamic symbol (function or object) with the greatest address at or
// below `address` in a loaded ELF image, read through its dynamic section
// with checked reads; the count of symbols comes from DT_HASH or
// DT_GNU_HASH. The file-only .symtab is not read, so a symbol that is not
// exported is not found (the nearest exported one below it is).
// kNotFound without a dynamic table or a symbol, kInvalidData for a table
// that does not read.
int elfFindSymbolForAddress(const Image& image, uint64_t address, SymbolCallback callback, void* context) noexcept;

}  // namespace rpcrash
