/*
 * Runs up to two searches over one image, with a shared Lookup as their callback context, then
 * hands the surviving candidate to the caller once. The symbol table is searched first and the
 * metadata second; because an equal address replaces the kept candidate, that order is what lets a
 * method win a tie. The name is built in a buffer on the stack of findSymbol, so a callback that
 * needs it later must copy it.
 */
#include "crash_reporter/RPCrashSymbolLookup.h"

#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashELFImage.h"

namespace rpcrash {

namespace {

struct Lookup {
  // 255 bytes plus the NUL. A long class name can fill it, and then the method name and the
  // closing bracket are dropped.
  char name[kMaxSymbolName + 1];
  bool found;
  uint64_t address;
};

// Appends `text` to the name at `*length`, keeping room for the NUL.
void appendText(Lookup* lookup, size_t* length, const char* text, size_t count) {
  for (size_t i = 0; i < count && *length < kMaxSymbolName; ++i) lookup->name[(*length)++] = text[i];
  lookup->name[*length] = '\0';
}

// Keeps a candidate when nothing is kept yet or it starts at or above the
// kept one.
bool takes(const Lookup* lookup, uint64_t address) { return !lookup->found || address >= lookup->address; }

void recordSymbol(uint64_t address, const char* name, void* context) {
  auto* lookup = static_cast<Lookup*>(context);
  if (!takes(lookup, address)) return;
  lookup->found = true;
  lookup->address = address;
  size_t length = 0;
  size_t count = 0;
  while (name[count] != '\0' && count < kMaxSymbolName) ++count;
  appendText(lookup, &length, name, count);
}

void recordMethod(bool isClassMethod, LazyString* className, LazyString* methodName, uint64_t imp, void* context) {
  auto* lookup = static_cast<Lookup*>(context);
  if (!takes(lookup, imp)) return;
  // Both strings are fetched before the lookup changes, so an unreadable name leaves an earlier
  // symbol candidate intact.
  const char* classBytes = nullptr;
  const char* methodBytes = nullptr;
  if (lazyStringBytes(className, &classBytes) != kOK || lazyStringBytes(methodName, &methodBytes) != kOK) return;
  lookup->found = true;
  lookup->address = imp;
  size_t length = 0;
  appendText(lookup, &length, isClassMethod ? "+[" : "-[", 2);
  appendText(lookup, &length, classBytes, className->length);
  appendText(lookup, &length, " ", 1);
  appendText(lookup, &length, methodBytes, methodName->length);
  appendText(lookup, &length, "]", 1);
}

}  // namespace

int findSymbol(const Image& image, uint32_t strategy, MetadataCache* cache, uint64_t address, SymbolCallback callback,
               void* context) noexcept {
  Lookup lookup;
  lookup.name[0] = '\0';
  lookup.found = false;
  lookup.address = 0;
  int symbols = kNotFound;
  if ((strategy & kSymbolicateSymbolTable) != 0) {
    symbols = image.format == ImageFormat::ELF ? elfFindSymbolForAddress(image, address, recordSymbol, &lookup)
                                               : machoFindSymbolForAddress(image, address, recordSymbol, &lookup);
  }
  int methods = kNotFound;
  if ((strategy & kSymbolicateRuntimeMetadata) != 0) {
    methods = metadataFindMethod(image, cache, address, recordMethod, &lookup);
  }
  if (symbols != kOK && methods != kOK) return symbols;
  // A search can succeed while nothing is kept, for example when recordMethod could not read the
  // strings.
  if (!lookup.found) return kInternal;
  callback(lookup.address, lookup.name, context);
  return kOK;
}

}  // namespace rpcrash
