#pragma once
// Names the function that contains an address, from the image's symbol
// table, from the object runtime's metadata, or both, as the
// symbolication strategy says. With both, the greater start address wins
// and a method wins a tie with a symbol.

#include <cstdint>

#include "crash_reporter/RPCrashImage.h"
#include "crash_reporter/RPCrashRuntimeMetadata.h"

namespace rpcrash {

inline constexpr uint32_t kSymbolicateSymbolTable = 1;
inline constexpr uint32_t kSymbolicateRuntimeMetadata = 2;

// Names are cut to this many bytes before their NUL.
inline constexpr size_t kMaxSymbolName = 255;

// Calls `callback` once with the symbol's start address and its name
// (methods as "-[Class method]" or "+[Class method]"). The symbol table's
// result when neither source succeeds; kInternal when nothing was found.
int findSymbol(const Image& image, uint32_t strategy, MetadataCache* cache, uint64_t address, SymbolCallback callback,
               void* context) noexcept;

}  // namespace rpcrash
