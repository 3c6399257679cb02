// Mach-O images: each input is laid out in memory after an inaccessible
// page and read as an image; what reads is walked, mapped, searched and
// symbolicated from its symbol table and its runtime metadata.
// Every read goes through checked copies, so the image reader must answer a
// code, never fault, whatever the bytes claim.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "FuzzSupport.h"
#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashImage.h"
#include "crash_reporter/RPCrashSymbolLookup.h"

namespace {

// Where inputs are placed when that range is free; the seed writer builds
// its metadata images for this base.
constexpr uintptr_t kFuzzImageBase = 0x70000000;

void ignoreSymbol(uint64_t, const char* name, void*) {
  // Touch the whole name: it must be NUL-terminated inside its copy.
  volatile size_t length = std::strlen(name);
  (void)length;
}

void exercise(const rpcrash::Image& image, uint64_t base, size_t size) {
  size_t commands = 0;
  for (const uint8_t* command = rpcrash::machoNextCommand(image, nullptr); command != nullptr;
       command = rpcrash::machoNextCommand(image, command)) {
    ++commands;
  }
  (void)commands;
  for (const char* segment : {"__TEXT", "__DATA", "__LINKEDIT", "__OBJC"}) {
    rpcrash::MemoryObject object;
    if (rpcrash::machoMapSegment(image, segment, &object) == rpcrash::kOK) rpcrash::releaseMemory(&object);
  }
  for (const char* section : {"__text", "__objc_classlist", "__objc_catlist", "__objc_const", "__objc_data"}) {
    rpcrash::MemoryObject object;
    if (rpcrash::machoMapSection(image, "__DATA", section, &object) == rpcrash::kOK) rpcrash::releaseMemory(&object);
  }
  for (uint64_t offset : {uint64_t{0}, uint64_t{size / 2}, uint64_t{size}, uint64_t{0x1040}, uint64_t{0x1085}}) {
    rpcrash::machoFindSymbolForAddress(image, base + offset, ignoreSymbol, nullptr);
  }
  uint64_t address = 0;
  rpcrash::machoFindSymbolByName(image, "_first", &address);
  // Symbol tables and runtime metadata together, through one cache as a
  // report would use it.
  rpcrash::MetadataCache cache;
  rpcrash::metadataCacheInit(&cache);
  for (uint64_t offset : {uint64_t{0x1000}, uint64_t{0x1044}, uint64_t{0x10C0}, uint64_t{size - 1}}) {
    for (uint32_t strategy : {1u, 2u, 3u}) rpcrash::findSymbol(image, strategy, &cache, base + offset, ignoreSymbol, nullptr);
  }
  rpcrash::metadataCacheRelease(&cache);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t dataPages = (size + page - 1) / page;
  const size_t regionSize = (dataPages + 2) * page;
  // The seeds' pointers are link addresses for an image at kFuzzImageBase +
  // one page: placed there, their metadata reads as it would when loaded.
  void* region = mmap(reinterpret_cast<void*>(kFuzzImageBase), regionSize, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (region == MAP_FAILED) region = mmap(nullptr, regionSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return 0;
  auto* bytes = static_cast<uint8_t*>(region) + page;
  if (dataPages > 0) mprotect(bytes, dataPages * page, PROT_READ | PROT_WRITE);
  if (size > 0) std::memcpy(bytes, data, size);

  rpcrash::Image image;
  const auto base = reinterpret_cast<uintptr_t>(bytes);
  if (rpcrash::machoInit(&image, "fuzz", base) == rpcrash::kOK) {
    exercise(image, base, size);
    rpcrash::imageRelease(&image);
  }
  munmap(region, regionSize);
  return 0;
}
