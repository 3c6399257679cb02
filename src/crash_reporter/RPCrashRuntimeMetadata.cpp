/*
 * Walks the Objective-C metadata of a Mach-O image and reports its methods through a callback. The
 * old 32-bit module layout is tried first, and the class-list layout when that answers kNotFound;
 * both end in reportMethod. The caller's MetadataCache carries the mapped sections, the layout
 * found and a table of resolved class data from call to call, so it must be initialised before the
 * first parse and released after the last. Inside the walk kNotFound also marks a class that is
 * not realised, which is skipped rather than treated as bad data.
 */
#include "crash_reporter/RPCrashRuntimeMetadata.h"

#include <sys/mman.h>

#include "crash_reporter/RPCrashAsyncResult.h"

namespace rpcrash {

namespace {

constexpr uint64_t kStringStep = 16384;
// A string longer than this many steps is not a name.
constexpr uint64_t kMaxStringSteps = 64;
constexpr uint32_t kRealised = 1u << 31;
constexpr uint32_t kCopiedReadOnly = 1u << 27;
constexpr uint32_t kOldSingleMethodList = 0x4000;
// Selects bits 3 to 32: an arm64 isa word may carry flags beside the metaclass pointer, and this
// leaves the pointer.
constexpr uint64_t kARM64IsaMask = 0x1fffffff8ull;
// Bounds on counts read from memory in the old layout, where every field is
// read from the process one by one.
constexpr uint32_t kMaxOldMethods = 1u << 16;
constexpr uint32_t kMaxOldMethodLists = 1024;
constexpr size_t kOldClassSize = 40;

// What one parse passes down to its helpers. The references borrow the caller's image and byte
// order, so a Walk must not outlive them; word is the image's pointer size, 4 or 8.
struct Walk {
  const Image& image;
  MetadataCache* cache;
  MethodCallback callback;
  void* context;
  size_t word;
  const ByteOrder& order;
};

// Copies before swapping, so the field may lie unaligned in the record.
uint32_t u32At(const Walk& walk, const void* local, size_t offset) {
  uint32_t raw;
  byteCopy(&raw, static_cast<const uint8_t*>(local) + offset, sizeof raw);
  return walk.order.swap32(raw);
}

uint16_t u16At(const Walk& walk, const void* local, size_t offset) {
  uint16_t raw;
  byteCopy(&raw, static_cast<const uint8_t*>(local) + offset, sizeof raw);
  return walk.order.swap16(raw);
}

// Word `index` of a record.
uint64_t wordAt(const Walk& walk, const void* local, size_t index) {
  const auto* p = static_cast<const uint8_t*>(local) + index * walk.word;
  if (walk.word == 4) return u32At(walk, p, 0);
  uint64_t raw;
  byteCopy(&raw, p, sizeof raw);
  return walk.order.swap64(raw);
}

// Reads a record from the process into `buffer` (at most 128 bytes).
int readTask(uint64_t address, void* buffer, size_t length) {
  // Each failure becomes kInvalidData, so a failed read is not taken for the kNotFound that means
  // an unrealised class.
  return readMemory(address, 0, buffer, length) == kOK ? kOK : kInvalidData;
}

// Remembers which read-only data a class's writable data led to. A key has one possible slot and
// the first to take it stays, so a colliding key is resolved anew each time. Key 0 marks a free
// slot, which the zero-filled mapping provides. When the table cannot be mapped, the walk goes on
// without it.
void tableInsert(MetadataCache* cache, uint64_t key, uint64_t value) {
  if (cache->keys == nullptr) {
    void* region = mmap(nullptr, 16384, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return;
    cache->tableSize = kReadOnlyTableSize;
    cache->keys = static_cast<uint64_t*>(region);
    cache->values = cache->keys + kReadOnlyTableSize;
  }
  const size_t index = (key / 4) % cache->tableSize;
  if (cache->keys[index] != 0) return;
  cache->keys[index] = key;
  cache->values[index] = value;
}

bool tableLookup(const MetadataCache* cache, uint64_t key, uint64_t* value) {
  if (cache->keys == nullptr) return false;
  const size_t index = (key / 4) % cache->tableSize;
  if (cache->keys[index] != key) return false;
  *value = cache->values[index];
  return true;
}

// Reports one method to the walk's callback; a method name that does not
// read ends the list with its code.
int reportMethod(const Walk& walk, bool isClassMethod, LazyString* className, uint64_t name, uint64_t imp) {
  LazyString method;
  lazyStringInit(&method, walk.image, name);
  size_t length = 0;
  const int result = lazyStringLength(&method, &length);
  // Measuring the name also maps it, so the callback gets a readable one. It is released right
  // afterwards: a callback that wants to keep the text must copy it.
  if (result == kOK) walk.callback(isClassMethod, className, &method, imp, walk.context);
  lazyStringRelease(&method);
  return result;
}

// ---- new layout

int reportMethodList(const Walk& walk, uint64_t list, bool isClassMethod, LazyString* className) {
  // A class or category without methods of this kind has no list.
  if (list == 0) return kOK;
  const MemoryObject& constants = walk.cache->objcConst;
  const void* header = translate(constants, list, 0, 8);
  if (header == nullptr) return kInvalidData;
  // The two low bits are not part of the size: a stored 27 means entries of 24 bytes.
  const uint32_t entrySize = u32At(walk, header, 0) & ~3u;
  const uint32_t count = u32At(walk, header, 4);
  // Checking the whole list here lets the loop use its entries without a null test. With 8-byte
  // words, 24-byte entries and a count of 2, 48 bytes must follow the header, and entry 1 starts
  // at offset 32.
  if (entrySize < 3 * walk.word || translate(constants, list, 8, uint64_t{count} * entrySize) == nullptr) {
    return kInvalidData;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const void* entry = translate(constants, list, static_cast<int64_t>(8 + uint64_t{i} * entrySize), 3 * walk.word);
    const int result = reportMethod(walk, isClassMethod, className, wordAt(walk, entry, 0), wordAt(walk, entry, 2));
    if (result != kOK) return result;
  }
  return kOK;
}

struct ReadOnly {
  uint64_t name;
  uint64_t baseMethods;
};

// The class's read-only data, found through its data word.
int readClassReadOnly(const Walk& walk, uint64_t dataWord, ReadOnly* out) {
  // The two low bits are not part of the address; left in, they would spoil both the read and the
  // table key.
  const uint64_t data = dataWord & ~uint64_t{3};
  const size_t readOnlySize = walk.word == 8 ? 72 : 40;
  uint8_t copy[72];
  uint64_t readOnly = 0;
  // A hit skips the writable data and its flag tests, as only realised classes are entered. The
  // address may lie outside the mapped section, for instance in a runtime copy, so a direct read
  // is the fallback.
  if (tableLookup(walk.cache, data, &readOnly)) {
    const void* local = translate(walk.cache->objcConst, readOnly, 0, readOnlySize);
    if (local != nullptr) {
      byteCopy(copy, local, readOnlySize);
    } else if (readTask(readOnly, copy, readOnlySize) != kOK) {
      return kInvalidData;
    }
  } else {
    uint8_t readWrite[16];
    if (readTask(data, readWrite, walk.word == 8 ? 16 : 12) != kOK) return kInvalidData;
    const uint32_t flags = u32At(walk, readWrite, 0);
    // Until the runtime realises a class, its data word leads straight to read-only data, so the
    // bytes just read are no writable record and must not be followed.
    if ((flags & kRealised) == 0) return kNotFound;
    readOnly = walk.word == 8 ? wordAt(walk, readWrite + 8, 0) : u32At(walk, readWrite, 8);
    // Read-only data the runtime has not copied must lie in this image's __objc_const; an address
    // outside it counts as bad metadata. A copy lives elsewhere and is read from the process.
    if ((flags & kCopiedReadOnly) == 0) {
      const void* local = translate(walk.cache->objcConst, readOnly, 0, readOnlySize);
      if (local == nullptr) return kInvalidData;
      byteCopy(copy, local, readOnlySize);
    } else if (readTask(readOnly, copy, readOnlySize) != kOK) {
      return kInvalidData;
    }
    tableInsert(walk.cache, data, readOnly);
  }
  if (walk.word == 8) {
    out->name = wordAt(walk, copy + 24, 0);
    out->baseMethods = wordAt(walk, copy + 32, 0);
  } else {
    out->name = u32At(walk, copy, 16);
    out->baseMethods = u32At(walk, copy, 20);
  }
  return kOK;
}

// Reports a class record's methods under its own name.
int reportClass(const Walk& walk, const void* record, bool isClassMethod) {
  ReadOnly readOnly;
  const int result = readClassReadOnly(walk, wordAt(walk, record, 4), &readOnly);
  if (result != kOK) return result;
  LazyString name;
  lazyStringInit(&name, walk.image, readOnly.name);
  size_t length = 0;
  int reported = lazyStringLength(&name, &length);
  if (reported == kOK) reported = reportMethodList(walk, readOnly.baseMethods, isClassMethod, &name);
  lazyStringRelease(&name);
  return reported;
}

int mapSections(const Walk& walk) {
  MetadataCache* cache = walk.cache;
  // The cache knows its image by address. On a change the section mappings go, but the layout flag
  // and the table stay: the table's keys are addresses in the process, not offsets in an image.
  if (cache->image != &walk.image) {
    const bool parsedNewLayout = cache->parsedNewLayout;
    uint64_t* keys = cache->keys;
    uint64_t* values = cache->values;
    const size_t tableSize = cache->tableSize;
    if (cache->constMapped) releaseMemory(&cache->objcConst);
    if (cache->classListMapped) releaseMemory(&cache->classList);
    if (cache->categoryListMapped) releaseMemory(&cache->categoryList);
    if (cache->dataMapped) releaseMemory(&cache->objcData);
    *cache = MetadataCache{};
    cache->parsedNewLayout = parsedNewLayout;
    cache->keys = keys;
    cache->values = values;
    cache->tableSize = tableSize;
    cache->image = &walk.image;
  }
  struct Wanted {
    const char* name;
    bool* mapped;
    MemoryObject* object;
  };
  const Wanted wanted[] = {{"__objc_const", &cache->constMapped, &cache->objcConst},
                           {"__objc_classlist", &cache->classListMapped, &cache->classList},
                           {"__objc_catlist", &cache->categoryListMapped, &cache->categoryList},
                           {"__objc_data", &cache->dataMapped, &cache->objcData}};
  for (const Wanted& section : wanted) {
    // A section mapped by an earlier call is reused. The flag is set only after success, so
    // release frees just what was mapped.
    if (*section.mapped) continue;
    const int result = machoMapSection(walk.image, "__DATA", section.name, section.object);
    if (result != kOK) return result;
    *section.mapped = true;
  }
  return kOK;
}

int parseNewLayout(const Walk& walk) {
  int result = mapSections(walk);
  if (result != kOK) return result;
  MetadataCache* cache = walk.cache;
  const size_t recordSize = 5 * walk.word;

  const uint64_t classes = cache->classList.length / walk.word;
  for (uint64_t i = 0; i < classes; ++i) {
    const void* slot = translate(cache->classList, cache->classList.taskAddress, static_cast<int64_t>(i * walk.word),
                                 walk.word);
    const void* record = translate(cache->objcData, wordAt(walk, slot, 0), 0, recordSize);
    if (record == nullptr) return kInvalidData;
    result = reportClass(walk, record, false);
    if (result == kNotFound) continue;  // not realised: no metaclass either
    if (result != kOK) return result;
    // Word 0 leads to the metaclass, whose method list holds the class methods. On arm64 a set low
    // bit marks an isa packed with other bits, which must be masked off before the lookup.
    uint64_t isa = wordAt(walk, record, 0);
    if (isARM64CPUType(walk.image.cpuType) && (isa & 1) != 0) {
      isa = walk.word == 8 ? isa & kARM64IsaMask : isa & ~uint64_t{7};
    }
    const void* meta = translate(cache->objcData, isa, 0, recordSize);
    if (meta == nullptr) return kInvalidData;
    result = reportClass(walk, meta, true);
    if (result != kOK) return result;
  }

  // The last class may have left kNotFound behind, which is no failure.
  result = kOK;
  const uint64_t categories = cache->categoryList.length / walk.word;
  for (uint64_t i = 0; i < categories; ++i) {
    const void* slot = translate(cache->categoryList, cache->categoryList.taskAddress,
                                 static_cast<int64_t>(i * walk.word), walk.word);
    const void* category = translate(cache->objcConst, wordAt(walk, slot, 0), 0, 6 * walk.word);
    if (category == nullptr) return kInvalidData;
    const uint64_t classAddress = wordAt(walk, category, 1);
    uint8_t classCopy[40];
    // A category can extend a class of another image, whose record is not in this image's
    // __objc_data and is then read from the process.
    const void* classRecord = translate(cache->objcData, classAddress, 0, recordSize);
    if (classRecord != nullptr) {
      byteCopy(classCopy, classRecord, recordSize);
    } else if (readTask(classAddress, classCopy, recordSize) != kOK) {
      return kInvalidData;
    }
    ReadOnly readOnly;
    result = readClassReadOnly(walk, wordAt(walk, classCopy, 4), &readOnly);
    // The category's methods are reported under the name of the class it extends, the instance
    // list (word 2) before the class list (word 3).
    if (result == kOK) {
      LazyString name;
      lazyStringInit(&name, walk.image, readOnly.name);
      size_t length = 0;
      result = lazyStringLength(&name, &length);
      if (result == kOK) result = reportMethodList(walk, wordAt(walk, category, 2), false, &name);
      if (result == kOK) result = reportMethodList(walk, wordAt(walk, category, 3), true, &name);
      lazyStringRelease(&name);
    }
    if (result != kOK && result != kNotFound) return result;
  }
  return result;
}

// ---- old layout (32-bit images)

int reportOldMethodList(const Walk& walk, uint32_t list, bool isClassMethod, LazyString* className) {
  if (list == 0) return kOK;
  uint8_t header[8];
  if (readTask(list, header, sizeof header) != kOK) return kInvalidData;
  const uint32_t count = u32At(walk, header, 4);
  if (count > kMaxOldMethods) return kInvalidData;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t method[12];
    // Entries of 12 bytes follow the 8-byte header, so entry 2 starts at offset 32; its name is at
    // 0 and its implementation at 8.
    if (readTask(uint64_t{list} + 8 + uint64_t{i} * 12, method, sizeof method) != kOK) return kInvalidData;
    const int result = reportMethod(walk, isClassMethod, className, u32At(walk, method, 0), u32At(walk, method, 8));
    if (result != kOK) return result;
  }
  return kOK;
}

int reportOldClass(const Walk& walk, const uint8_t* record, bool isClassMethod) {
  LazyString name;
  lazyStringInit(&name, walk.image, u32At(walk, record, 8));
  size_t length = 0;
  int result = lazyStringLength(&name, &length);
  const uint32_t info = u32At(walk, record, 16);
  const uint32_t methodLists = u32At(walk, record, 28);
  // With the flag set the field points at a single list. Otherwise it points at an array of list
  // pointers, ended by 0 or 0xFFFFFFFF or cut off after kMaxOldMethodLists.
  if (result == kOK && (info & kOldSingleMethodList) != 0) {
    result = reportOldMethodList(walk, methodLists, isClassMethod, &name);
  } else if (result == kOK && methodLists != 0) {
    for (uint32_t i = 0; i < kMaxOldMethodLists && result == kOK; ++i) {
      uint32_t list = 0;
      if (readU32(walk.order, methodLists, int64_t{i} * 4, &list) != kOK) {
        result = kInvalidData;
        break;
      }
      if (list == 0 || list == 0xFFFFFFFF) break;
      result = reportOldMethodList(walk, list, isClassMethod, &name);
    }
  }
  lazyStringRelease(&name);
  return result;
}

int parseOldLayout(const Walk& walk) {
  MemoryObject info;
  int result = machoMapSection(walk.image, "__OBJC", "__module_info", &info);
  if (result != kOK) return result;
  // No room for even one 16-byte module means no old metadata; kNotFound sends the caller on to
  // the new layout.
  if (translate(info, info.taskAddress, 0, 16) == nullptr) {
    releaseMemory(&info);
    return kNotFound;
  }
  result = kOK;
  const uint64_t modules = info.length / 16;
  for (uint64_t m = 0; m < modules && result == kOK; ++m) {
    const void* module = translate(info, info.taskAddress, static_cast<int64_t>(m * 16), 16);
    const uint32_t symbols = u32At(walk, module, 12);
    if (symbols == 0) continue;
    uint8_t table[12];
    if (readTask(symbols, table, sizeof table) != kOK) {
      result = kInvalidData;
      break;
    }
    // The class count sits at offset 8 of the 12-byte table header and the class pointers follow
    // it, so class 1 is at offset 16.
    const uint16_t classCount = u16At(walk, table, 8);
    for (uint16_t c = 0; c < classCount && result == kOK; ++c) {
      uint32_t classAddress = 0;
      uint8_t record[kOldClassSize];
      uint8_t meta[kOldClassSize];
      if (readU32(walk.order, symbols, 12 + int64_t{c} * 4, &classAddress) != kOK ||
          readTask(classAddress, record, sizeof record) != kOK) {
        result = kInvalidData;
        break;
      }
      result = reportOldClass(walk, record, false);
      if (result != kOK) break;
      if (readTask(u32At(walk, record, 0), meta, sizeof meta) != kOK) {
        result = kInvalidData;
        break;
      }
      result = reportOldClass(walk, meta, true);
    }
  }
  releaseMemory(&info);
  return result;
}

}  // namespace

void metadataCacheInit(MetadataCache* cache) noexcept { *cache = MetadataCache{}; }

void metadataCacheRelease(MetadataCache* cache) noexcept {
  if (cache->constMapped) releaseMemory(&cache->objcConst);
  if (cache->classListMapped) releaseMemory(&cache->classList);
  if (cache->categoryListMapped) releaseMemory(&cache->categoryList);
  if (cache->dataMapped) releaseMemory(&cache->objcData);
  if (cache->keys != nullptr) munmap(cache->keys, 16384);
  *cache = MetadataCache{};
}

void lazyStringInit(LazyString* string, const Image& image, uint64_t address) noexcept {
  *string = LazyString{};
  string->image = &image;
  string->address = address;
}

// Maps 16 KiB, then 32 KiB and so on up to 1 MiB until a NUL turns up, scanning from the start
// each time. A terminator at index 20000 is missed in the first 16384 bytes and found in the
// second pass. The length is kept, so later calls do not scan again until the string is released.
int lazyStringLength(LazyString* string, size_t* length) noexcept {
  if (!string->populated) {
    for (uint64_t steps = 1; steps <= kMaxStringSteps; ++steps) {
      releaseMemory(&string->object);
      if (mapMemory(&string->object, string->address, steps * kStringStep, false) != kOK) return kInvalidArgument;
      const auto* bytes = reinterpret_cast<const char*>(string->object.address);
      for (uint64_t i = 0; i < string->object.length; ++i) {
        if (bytes[i] == '\0') {
          string->length = i;
          string->populated = true;
          break;
        }
      }
      // Found, or the readable part ended before the mapping's end.
      if (string->populated || string->object.length < steps * kStringStep) break;
    }
    if (!string->populated) return kInvalidArgument;
  }
  *length = string->length;
  return kOK;
}

int lazyStringBytes(LazyString* string, const char** bytes) noexcept {
  size_t length = 0;
  const int result = lazyStringLength(string, &length);
  if (result != kOK) return result;
  // The extra byte takes in the NUL, so the result is a C string. It points into the string's
  // mapping and ends with lazyStringRelease.
  const void* local = translate(string->object, string->address, 0, length + 1);
  if (local == nullptr) return kAccessDenied;
  *bytes = static_cast<const char*>(local);
  return kOK;
}

void lazyStringRelease(LazyString* string) noexcept {
  releaseMemory(&string->object);
  string->populated = false;
}

int metadataParseAllMethods(const Image& image, MetadataCache* cache, MethodCallback callback, void* context) noexcept {
  if (cache == nullptr) return kAccessDenied;
  if (image.format != ImageFormat::MachO) return kNotFound;
  const Walk walk{image, cache, callback, context, image.is64 ? size_t{8} : size_t{4}, *image.byteOrder};
  // The old layout is tried until the new one has parsed once with this cache; the flag outlives a
  // change of image, so later images skip the attempt. Any old result but kNotFound, success
  // included, is final.
  if (!cache->parsedNewLayout) {
    const int old = parseOldLayout(walk);
    if (old != kNotFound) return old;
  }
  const int result = parseNewLayout(walk);
  if (result == kOK) cache->parsedNewLayout = true;
  return result;
}

namespace {

struct Nearest {
  uint64_t wanted;
  uint64_t kept;
  bool found;
};

struct Report {
  uint64_t implementation;
  bool reported;
  MethodCallback callback;
  void* context;
};

}  // namespace

// Walks the methods twice, since names are released after each callback: the first pass keeps only
// the highest implementation at or below the address, the second reports the method that has it.
// For 0x1050 among 0x1000, 0x1040 and 0x1080 that is 0x1040.
int metadataFindMethod(const Image& image, MetadataCache* cache, uint64_t address, MethodCallback callback,
                       void* context) noexcept {
  Nearest nearest{address, 0, false};
  // This walk's result is not looked at: methods seen before it broke off still count, and found
  // tells whether there is a candidate.
  metadataParseAllMethods(
      image, cache,
      [](bool, LazyString*, LazyString*, uint64_t imp, void* data) {
        auto* n = static_cast<Nearest*>(data);
        if (imp >= n->kept && imp <= n->wanted) {
          n->kept = imp;
          n->found = true;
        }
      },
      &nearest);
  if (!nearest.found) return kNotFound;
  Report report{nearest.kept, false, callback, context};
  return metadataParseAllMethods(
      image, cache,
      [](bool isClassMethod, LazyString* className, LazyString* methodName, uint64_t imp, void* data) {
        auto* r = static_cast<Report*>(data);
        // Several methods may share an implementation; only the first is reported, so the caller's
        // callback runs at most once.
        if (r->reported || imp != r->implementation) return;
        r->reported = true;
        r->callback(isClassMethod, className, methodName, imp, r->context);
      },
      &report);
}

}  // namespace rpcrash
