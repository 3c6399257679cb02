#pragma once
// Fills the crash-time image record for an ELF image loaded in this process.

#include "crash_reporter/RPCrashImage.h"
#include "sys/LoadedImages.h"

#include <cstdint>

namespace rpcrash {

// The record takes the loaded image's path, header address, executable
// range, load bias as slide, the build id's first 16 bytes as UUID (shorter
// ids are padded with zeros), the CPU type in Mach numbers and the
// functions of the file's full symbol table (when the file at the path
// still is the loaded image: its ELF header matches the one in memory).
// kNoMemory when the name cannot be copied.
int elfImageInit(Image* image, const plat::LoadedImage& loaded);

// Reads from an ELF file: `length` bytes at `offset` into `destination`;
// false when they are not all there.
using ElfFileRead = bool (*)(void* source, uint64_t offset, void* destination, size_t length);

// The functions of a 64-bit ELF file's full symbol table (.symtab), their
// addresses moved by `bias`, into the image's file symbols (replacing any).
// The file's claims are checked against `fileSize` and bounded before
// anything is allocated. kNotFound without such a table, kInvalidData for
// a file that does not read as one, kNoMemory.
int elfReadFileSymbols(Image* image, ElfFileRead read, void* source, uint64_t fileSize, uint64_t bias);

}  // namespace rpcrash

namespace rpcrash {

// The symbol with the greatest address at or below `address` in a loaded
// ELF image: from the file's full symbol table when the image has it (no
// allocation, no system call), else the dynamic symbol (function or
// object) read through the loaded dynamic section with checked reads; the
// count of symbols comes from DT_HASH or DT_GNU_HASH. kNotFound without a
// table or a symbol, kInvalidData for a table that does not read.
int elfFindSymbolForAddress(const Image& image, uint64_t address, SymbolCallback callback, void* context) noexcept;

}  // namespace rpcrash
