#pragma once
// Reads the object runtime's metadata in a Mach-O image (classes,
// metaclasses, categories and their method lists) to name methods even in a
// stripped image. Two layouts: the old one (segment `__OBJC`, section
// `__module_info`, 32-bit) and the new one (sections `__objc_classlist`,
// `__objc_catlist`, `__objc_const` and `__objc_data` of `__DATA`).
// Everything is read through memory objects and checked reads. No Linux
// image carries this metadata; it is read from images laid out in memory.

#include <cstddef>
#include <cstdint>

#include "crash_reporter/RPCrashAsyncMemory.h"
#include "crash_reporter/RPCrashImage.h"

namespace rpcrash {

// Pairs of class data address and read-only data address, kept in one
// region from the kernel (keys, then values).
inline constexpr size_t kReadOnlyTableSize = 1024;

// One per writer run: the sections of the image last parsed and the class
// data pairs found so far.
struct MetadataCache {
  bool parsedNewLayout = false;
  const Image* image = nullptr;
  bool constMapped = false;
  MemoryObject objcConst;
  bool classListMapped = false;
  MemoryObject classList;
  bool categoryListMapped = false;
  MemoryObject categoryList;
  bool dataMapped = false;
  MemoryObject objcData;
  size_t tableSize = 0;
  uint64_t* keys = nullptr;
  uint64_t* values = nullptr;
};

void metadataCacheInit(MetadataCache* cache) noexcept;
void metadataCacheRelease(MetadataCache* cache) noexcept;

// A NUL-terminated string in memory, mapped on first use in 16 KiB steps.
struct LazyString {
  const Image* image = nullptr;
  uint64_t address = 0;
  MemoryObject object;
  bool populated = false;
  size_t length = 0;
};

void lazyStringInit(LazyString* string, const Image& image, uint64_t address) noexcept;
// The length without the NUL; kInvalidArgument when no NUL is readable.
int lazyStringLength(LazyString* string, size_t* length) noexcept;
// The bytes, NUL included; kAccessDenied when they are not all readable.
int lazyStringBytes(LazyString* string, const char** bytes) noexcept;
void lazyStringRelease(LazyString* string) noexcept;

using MethodCallback = void (*)(bool isClassMethod, LazyString* className, LazyString* methodName,
                                uint64_t implementation, void* context);

// Every method of the image's classes and categories. kAccessDenied without
// a cache; kNotFound without metadata; kInvalidData for metadata outside
// its sections.
int metadataParseAllMethods(const Image& image, MetadataCache* cache, MethodCallback callback, void* context) noexcept;
// The method whose implementation is the greatest at or below `address`.
int metadataFindMethod(const Image& image, MetadataCache* cache, uint64_t address, MethodCallback callback,
                       void* context) noexcept;

}  // namespace rpcrash
