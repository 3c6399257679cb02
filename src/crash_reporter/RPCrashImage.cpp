/*
 * Parses Mach-O images laid out in this process's memory and looks up their symbols by address or
 * by name. machoInit comes first: it picks the byte order and word size, copies the load commands
 * and computes the slide, and the other Mach-O functions depend on all of these. Commands are then
 * walked inside that copy, and segments or sections found there are copied out in turn. A symbol
 * lookup opens a SymbolReader over a copy of `__LINKEDIT`, scans its tables linearly and releases
 * it before returning, so pointers taken from a reader end with it.
 */
#include "crash_reporter/RPCrashImage.h"

#include <cstdlib>
#include <cstring>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "sys/DarwinNumbers.h"

namespace rpcrash {

namespace {

// Sizes of the records' fixed parts. The walk only promises that a command's own stated size,
// which may be as small as 8, lies inside the copy, so one of these is checked before later fields
// are read.
constexpr size_t kSegmentCommand32Size = 56;
constexpr size_t kSegmentCommand64Size = 72;
constexpr size_t kSection32Size = 68;
constexpr size_t kSection64Size = 80;
constexpr size_t kSymbolTableCommandSize = 24;
constexpr size_t kDynamicSymbolTableCommandSize = 80;
// Keeps the debug bits (0xE0) and the type bits (0x0E) and drops the two external bits. Types
// 0x0E, 0x0F and 0x1E all come out as 0x0E, a symbol defined in a section, while a debug entry
// such as 0x2E keeps its high bit and does not match.
constexpr uint8_t kSymbolTypeMask = 0xEE;
constexpr uint8_t kSectionSymbol = 0x0E;
constexpr uint8_t kDebugSymbolMask = 0xE0;
constexpr uint16_t kThumbDefinition = 0x8;

// Copies bytewise because commands and 12-byte symbol entries need not be aligned for the type
// read. The load helpers check no bounds: the caller must have checked the range first.
uint32_t loadU32(const ByteOrder& order, const uint8_t* p) noexcept {
  uint32_t raw;
  byteCopy(&raw, p, sizeof raw);
  return order.swap32(raw);
}

uint64_t loadU64(const ByteOrder& order, const uint8_t* p) noexcept {
  uint64_t raw;
  byteCopy(&raw, p, sizeof raw);
  return order.swap64(raw);
}

uint16_t loadU16(const ByteOrder& order, const uint8_t* p) noexcept {
  uint16_t raw;
  byteCopy(&raw, p, sizeof raw);
  return order.swap16(raw);
}

// Bounds are compared as integers, since ordering pointers that may have left their buffer is
// undefined in C++.
uintptr_t local(const uint8_t* p) noexcept { return reinterpret_cast<uintptr_t>(p); }

// Used by machoInit, which accepts only the segment type that fits the header's width.
// machoSegmentByName goes by each command's own type instead.
uint32_t segmentCommandType(const Image& image) noexcept {
  return image.is64 ? kLoadCommandSegment64 : kLoadCommandSegment;
}

size_t segmentCommandSize(const Image& image) noexcept {
  return image.is64 ? kSegmentCommand64Size : kSegmentCommand32Size;
}

// Names are compared over their 16 bytes like strncmp: the given name may
// be shorter than 16 and NUL-terminated.
bool nameMatches(const uint8_t* field, const char* name) noexcept {
  return stringCompareN(reinterpret_cast<const char*>(field), name, 16) == 0;
}

}  // namespace

bool isARM64CPUType(uint64_t cpuType) noexcept { return cpuType == plat::darwin::kCpuTypeARM64; }

int machoInit(Image* image, const char* name, uint64_t headerAddress) {
  image->format = ImageFormat::MachO;
  image->headerAddress = headerAddress;
  // strdup allocates, so this function must not run inside a signal handler. A null name is stored
  // as an empty string, which keeps `name` non-null after success.
  image->name = strdup(name != nullptr ? name : "");
  if (image->name == nullptr) return kNoMemory;
  // Undoes the name only. A path that has already mapped the load commands must release them
  // before calling this.
  auto fail = [image](int result) {
    free(image->name);
    image->name = nullptr;
    return result;
  };

  // The 28 bytes read here are common to both widths. The 64-bit header has one more 4-byte field,
  // which is why the commands start at 32 there and at 28 otherwise.
  MachOHeader header;
  if (readMemory(headerAddress, 0, &header, sizeof header) != kOK) return fail(kInternal);
  // The magic is compared as read, without swapping: seeing it reversed is what shows that the
  // image has the other byte order. Every later field has to go through `byteOrder`.
  switch (header.magic) {
    case kMachOMagic32: image->is64 = false; image->byteOrder = &kByteOrderDirect; break;
    case kMachOMagic64: image->is64 = true; image->byteOrder = &kByteOrderDirect; break;
    case kMachOCigam32: image->is64 = false; image->byteOrder = &kByteOrderSwapped; break;
    case kMachOCigam64: image->is64 = true; image->byteOrder = &kByteOrderSwapped; break;
    default: return fail(kInvalidArgument);
  }
  image->header = header;
  image->headerSize = image->is64 ? 32 : 28;
  image->commandCount = image->byteOrder->swap32(header.commandCount);
  image->cpuType = image->byteOrder->swap32(header.cpuType);
  image->cpuSubtype = image->byteOrder->swap32(header.cpuSubtype);
  const uint32_t commandsSize = image->byteOrder->swap32(header.commandsSize);
  // The whole command area is required here, not just a readable prefix, so later walks have a
  // fixed copy with a known length.
  const int mapped = mapMemory(&image->loadCommands, headerAddress + image->headerSize, commandsSize, true);
  if (mapped != kOK) return fail(mapped);

  const uint32_t segmentType = segmentCommandType(*image);
  for (const uint8_t* command = machoNextCommand(*image, nullptr); command != nullptr;
       command = machoNextCommand(*image, command)) {
    if (machoCommandU32(*image, command, 0) != segmentType) continue;
    // The name and address fields lie beyond the 8 bytes the walk vouches for, so a short segment
    // command ends the search and the image is refused.
    if (!checkLocal(image->loadCommands, local(command), 0, segmentCommandSize(*image))) break;
    if (!nameMatches(command + 8, "__TEXT")) continue;
    const SegmentInfo text = machoSegmentInfo(*image, command);
    image->textAddress = text.vmAddress;
    image->textSize = text.vmSize;
    // With the header at 0x104000000 and a link address of 0x100000000 the slide is 0x4000000. If
    // the image lies below its link address the subtraction wraps, and adding the slide to a link
    // address wraps back to the right place.
    image->slide = headerAddress - text.vmAddress;
    return kOK;
  }
  releaseMemory(&image->loadCommands);
  return fail(kInvalidArgument);
}

// Serves both formats: the symbol pointers stay null in a Mach-O image, and free ignores null.
void imageRelease(Image* image) noexcept {
  free(image->name);
  image->name = nullptr;
  releaseMemory(&image->loadCommands);
  free(image->fileSymbols);
  free(image->fileSymbolNames);
  image->fileSymbols = nullptr;
  image->fileSymbolNames = nullptr;
  image->fileSymbolCount = 0;
}

// A Mach-O image's textAddress is a link address, so its range starts at the header instead.
// Subtracting before comparing avoids the overflow that start plus size could have near the top of
// the address space. A size of 0 contains nothing.
bool imageContainsAddress(const Image& image, uint64_t address) noexcept {
  const uint64_t start = image.format == ImageFormat::MachO ? image.headerAddress : image.textAddress;
  return address >= start && address - start < image.textSize;
}

uint32_t machoCommandU32(const Image& image, const uint8_t* command, size_t offset) noexcept {
  return loadU32(*image.byteOrder, command + offset);
}

// Passing null gives the first command, and passing the last result gives the one after it. A
// returned command lies wholly inside the copy by its own size field. The walk stops at the end of
// the copied bytes and does not consult `commandCount`.
const uint8_t* machoNextCommand(const Image& image, const uint8_t* previous) noexcept {
  const MemoryObject& commands = image.loadCommands;
  if (commands.mappingBase == nullptr) return nullptr;
  const uint8_t* next;
  if (previous == nullptr) {
    if (commands.length < 8) return nullptr;
    next = reinterpret_cast<const uint8_t*>(commands.address);
  } else {
    // A size below the command's own header would never move on.
    const uint32_t size = machoCommandU32(image, previous, 4);
    if (size < 8) return nullptr;
    next = previous + size;
    // Reaching the end of the copy is the normal way out. The first comparison catches a size that
    // wrapped the pointer around.
    if (local(next) < local(previous) || local(next) >= commands.address + commands.length) return nullptr;
  }
  // Two checks in this order: the 8-byte command header must be inside before its size can be
  // read, and only then can the full size be tested.
  if (!checkLocal(commands, local(next), 0, 8)) return nullptr;
  const uint32_t size = machoCommandU32(image, next, 4);
  if (size < 8 || !checkLocal(commands, local(next), 0, size)) return nullptr;
  return next;
}

const uint8_t* machoFirstCommandOfType(const Image& image, uint32_t type) noexcept {
  for (const uint8_t* command = machoNextCommand(image, nullptr); command != nullptr;
       command = machoNextCommand(image, command)) {
    if (machoCommandU32(image, command, 0) == type) return command;
  }
  return nullptr;
}

const uint8_t* machoSegmentByName(const Image& image, const char* name) noexcept {
  for (const uint8_t* command = machoNextCommand(image, nullptr); command != nullptr;
       command = machoNextCommand(image, command)) {
    const uint32_t type = machoCommandU32(image, command, 0);
    if (type != kLoadCommandSegment && type != kLoadCommandSegment64) continue;
    const size_t size = type == kLoadCommandSegment64 ? kSegmentCommand64Size : kSegmentCommand32Size;
    // A segment command too short for its fixed part is skipped here, so later segments can still
    // be found.
    if (!checkLocal(image.loadCommands, local(command), 0, size)) continue;
    if (nameMatches(command + 8, name)) return command;
  }
  return nullptr;
}

// The caller must have checked the segment's fixed part. The width comes from the command's own
// type, not from `is64`.
SegmentInfo machoSegmentInfo(const Image& image, const uint8_t* segment) noexcept {
  const ByteOrder& order = *image.byteOrder;
  SegmentInfo info = {};
  if (loadU32(order, segment) == kLoadCommandSegment64) {
    info.vmAddress = loadU64(order, segment + 24);
    info.vmSize = loadU64(order, segment + 32);
    info.fileOffset = loadU64(order, segment + 40);
    info.fileSize = loadU64(order, segment + 48);
    info.sectionCount = loadU32(order, segment + 64);
  } else {
    info.vmAddress = loadU32(order, segment + 24);
    info.vmSize = loadU32(order, segment + 28);
    info.fileOffset = loadU32(order, segment + 32);
    info.fileSize = loadU32(order, segment + 36);
    info.sectionCount = loadU32(order, segment + 48);
  }
  return info;
}

int machoMapSegment(const Image& image, const char* segment, MemoryObject* object) noexcept {
  const uint8_t* command = machoSegmentByName(image, segment);
  if (command == nullptr) return kNotFound;
  const SegmentInfo info = machoSegmentInfo(image, command);
  // A readable prefix is enough, so the copy can be shorter than `vmSize` and users must check
  // each read against it.
  const int result = mapMemory(object, info.vmAddress + image.slide, info.vmSize, false);
  if (result != kOK) return result;
  // Kept so that symbolReaderInit can turn file offsets into positions in the copy.
  object->fileOffset = info.fileOffset;
  object->fileSize = info.fileSize;
  return kOK;
}

int machoMapSection(const Image& image, const char* segment, const char* section, MemoryObject* object) noexcept {
  const uint8_t* command = machoSegmentByName(image, segment);
  if (command == nullptr) return kNotFound;
  const SegmentInfo info = machoSegmentInfo(image, command);
  const bool wide = machoCommandU32(image, command, 0) == kLoadCommandSegment64;
  const size_t headerSize = wide ? kSection64Size : kSection32Size;
  const uint8_t* first = command + (wide ? kSegmentCommand64Size : kSegmentCommand32Size);
  for (uint32_t i = 0; i < info.sectionCount; ++i) {
    const uint8_t* header = first + static_cast<size_t>(i) * headerSize;
    // `sectionCount` comes from the image and may be far too large, so every header is checked
    // before use and the loop stops at the first one outside the commands.
    if (local(header) < local(first) || !checkLocal(image.loadCommands, local(header), 0, headerSize)) {
      return kInvalidArgument;
    }
    if (!nameMatches(header, section)) continue;
    const ByteOrder& order = *image.byteOrder;
    const uint64_t address = wide ? loadU64(order, header + 32) : loadU32(order, header + 32);
    const uint64_t size = wide ? loadU64(order, header + 40) : loadU32(order, header + 36);
    return mapMemory(object, address + image.slide, size, true);
  }
  return kNotFound;
}

// On failure any copy made here has already been released, so callers owe symbolReaderRelease only
// after kOK. A missing or short dynamic table is not an error: the reader then offers just the
// full table.
int symbolReaderInit(SymbolReader* reader, const Image& image) noexcept {
  *reader = SymbolReader{};
  reader->image = &image;
  const uint8_t* symtab = machoFirstCommandOfType(image, kLoadCommandSymbolTable);
  if (symtab == nullptr || !checkLocal(image.loadCommands, local(symtab), 0, kSymbolTableCommandSize)) return kNotFound;
  const uint8_t* dysymtab = machoFirstCommandOfType(image, kLoadCommandDynamicSymbolTable);
  if (dysymtab != nullptr && !checkLocal(image.loadCommands, local(dysymtab), 0, kDynamicSymbolTableCommandSize)) {
    dysymtab = nullptr;
  }
  if (machoMapSegment(image, "__LINKEDIT", &reader->linkedit) != kOK) return kInternal;

  const uint64_t entrySize = image.is64 ? 16 : 12;
  const uint32_t symbolOffset = machoCommandU32(image, symtab, 8);
  const uint32_t symbolCount = machoCommandU32(image, symtab, 12);
  const uint32_t stringOffset = machoCommandU32(image, symtab, 16);
  const uint32_t stringSize = machoCommandU32(image, symtab, 20);
  const MemoryObject& linkedit = reader->linkedit;
  const auto base = static_cast<int64_t>(linkedit.address);
  // Offsets are file offsets; the segment's file offset is its first byte.
  const int64_t symbolsAt = static_cast<int64_t>(symbolOffset) - static_cast<int64_t>(linkedit.fileOffset);
  const int64_t stringsAt = static_cast<int64_t>(stringOffset) - static_cast<int64_t>(linkedit.fileOffset);
  // Table offsets are 32-bit, so a segment starting beyond that in the file could hold neither
  // table. For example, a segment at file offset 0x8000 and symbols at 0x8100 put the table 0x100
  // bytes into the copy.
  if (linkedit.fileOffset > UINT32_MAX ||
      !checkLocal(linkedit, linkedit.address, symbolsAt, entrySize * symbolCount) ||
      !checkLocal(linkedit, linkedit.address, stringsAt, stringSize)) {
    releaseMemory(&reader->linkedit);
    return kInternal;
  }
  reader->symbols = reinterpret_cast<const uint8_t*>(base + symbolsAt);
  reader->symbolCount = symbolCount;
  reader->strings = reinterpret_cast<const char*>(base + stringsAt);
  reader->stringsSize = stringSize;

  if (dysymtab != nullptr) {
    const uint32_t firstLocal = machoCommandU32(image, dysymtab, 8);
    const uint32_t localCount = machoCommandU32(image, dysymtab, 12);
    const uint32_t firstGlobal = machoCommandU32(image, dysymtab, 16);
    const uint32_t globalCount = machoCommandU32(image, dysymtab, 20);
    // The sums are widened first: in 32 bits, 0xFFFFFFFF + 2 would wrap to 1 and pass.
    if (uint64_t{firstGlobal} + globalCount > symbolCount || uint64_t{firstLocal} + localCount > symbolCount) {
      releaseMemory(&reader->linkedit);
      return kInvalidArgument;
    }
    reader->hasDynamicTable = true;
    // Both ranges are views into `symbols` and own no memory.
    reader->globals = reader->symbols + entrySize * firstGlobal;
    reader->globalCount = globalCount;
    reader->locals = reader->symbols + entrySize * firstLocal;
    reader->localCount = localCount;
  }
  return kOK;
}

// `index` is not checked, so it must be below the count that goes with `table`. An entry is 16
// bytes, or 12 in a 32-bit image, and only the value's width differs. A Thumb function at 0x4000
// gets the normalised value 0x4001.
SymbolEntry symbolReaderEntry(const SymbolReader& reader, const uint8_t* table, uint32_t index) noexcept {
  const Image& image = *reader.image;
  const ByteOrder& order = *image.byteOrder;
  const uint8_t* entry = table + static_cast<size_t>(index) * (image.is64 ? 16 : 12);
  SymbolEntry symbol = {};
  symbol.stringIndex = loadU32(order, entry);
  symbol.type = entry[4];
  symbol.section = entry[5];
  symbol.description = loadU16(order, entry + 6);
  symbol.value = image.is64 ? loadU64(order, entry + 8) : loadU32(order, entry + 8);
  symbol.normalisedValue = symbol.value | ((symbol.description & kThumbDefinition) != 0 ? 1 : 0);
  return symbol;
}

const char* symbolReaderName(const SymbolReader& reader, uint32_t stringIndex) noexcept {
  const MemoryObject& linkedit = reader.linkedit;
  const uintptr_t start = reinterpret_cast<uintptr_t>(reader.strings);
  if (start > UINTPTR_MAX - stringIndex) return nullptr;
  const auto* name = reinterpret_cast<const char*>(start + stringIndex);
  for (uint64_t i = 0;; ++i) {
    // Each byte is checked before it is read, so a name running off the end of the copy gives
    // null. The result points into the copy and needs no freeing.
    if (!checkLocal(linkedit, reinterpret_cast<uintptr_t>(name), static_cast<int64_t>(i), 1)) return nullptr;
    if (name[i] == '\0') return name;
  }
}

void symbolReaderRelease(SymbolReader* reader) noexcept {
  releaseMemory(&reader->linkedit);
  *reader = SymbolReader{};
}

namespace {

// Scans `count` entries of `table` for a section symbol with the greatest
// value at or below `relative`, improving on `*best` (ties keep the first).
void searchTable(const SymbolReader& reader, const uint8_t* table, uint32_t count, uint64_t relative,
                 bool* found, SymbolEntry* best) noexcept {
  for (uint32_t i = 0; i < count; ++i) {
    const SymbolEntry entry = symbolReaderEntry(reader, table, i);
    // Comparing the raw value keeps the Thumb bit out of the ordering. With symbols at 0x1000 and
    // 0x1200, a relative address of 0x11F0 picks the one at 0x1000.
    if ((entry.type & kSymbolTypeMask) != kSectionSymbol || entry.value > relative) continue;
    if (!*found || entry.value > best->value) {
      *best = entry;
      *found = true;
    }
  }
}

}  // namespace

// Symbols carry no size here, so an address far past the last symbol still answers that symbol.
// The caller should know that the address belongs to the image.
int machoFindSymbolForAddress(const Image& image, uint64_t address, SymbolCallback callback, void* context) noexcept {
  SymbolReader reader;
  const int initialised = symbolReaderInit(&reader, image);
  if (initialised != kOK) return initialised;
  const uint64_t relative = address - image.slide;
  bool found = false;
  SymbolEntry best = {};
  // Without usable local symbols the full table is scanned. Otherwise globals go first, so a
  // global wins over a local with the same value.
  if (!reader.hasDynamicTable || reader.localCount == 0) {
    searchTable(reader, reader.symbols, reader.symbolCount, relative, &found, &best);
  } else {
    searchTable(reader, reader.globals, reader.globalCount, relative, &found, &best);
    searchTable(reader, reader.locals, reader.localCount, relative, &found, &best);
  }
  int result = kNotFound;
  if (found) {
    const char* name = symbolReaderName(reader, best.stringIndex);
    if (name == nullptr) {
      result = kInvalidArgument;
    } else {
      // The name lives in the reader's copy, which is released just below, so the callback must
      // copy it if it needs it later.
      callback(image.slide + best.normalisedValue, name, context);
      result = kOK;
    }
  }
  symbolReaderRelease(&reader);
  return result;
}

int machoFindSymbolByName(const Image& image, const char* name, uint64_t* address) noexcept {
  SymbolReader reader;
  const int initialised = symbolReaderInit(&reader, image);
  if (initialised != kOK) return initialised;
  int result = kNotFound;
  for (uint32_t i = 0; i < reader.symbolCount; ++i) {
    const SymbolEntry entry = symbolReaderEntry(reader, reader.symbols, i);
    // Debug entries are excluded first because their low bits can look like a section symbol: 0x2E
    // & 0x0E is 0x0E.
    if ((entry.type & kDebugSymbolMask) != 0 || (entry.type & kSectionSymbol) != kSectionSymbol) continue;
    const char* candidate = symbolReaderName(reader, entry.stringIndex);
    // One unreadable name does not end the search, unlike in the lookup by address.
    if (candidate == nullptr) continue;
    size_t length = 0;
    while (name[length] != '\0') ++length;
    // The length includes the NUL, so "main" does not match "main_loop". Names are compared as
    // stored, including any leading underscore.
    if (stringCompareN(candidate, name, length + 1) == 0) {
      *address = image.slide + entry.value;
      result = kOK;
      break;
    }
  }
  symbolReaderRelease(&reader);
  return result;
}

}  // namespace rpcrash
