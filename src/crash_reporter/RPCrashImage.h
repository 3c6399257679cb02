#pragma once
// The record of one executable image for crash-time code, and the reader of
// Mach-O images.
//
// Live images on Linux are ELF (RPCrashELFImage.h fills the record from the
// loader's view); Mach-O images never load here, so the Mach-O reader works
// on images laid out in this process's memory (reports from other machines,
// tests, fuzzing). Every read of an image goes through checked copies
// (RPCrashAsyncMemory.h): a damaged image answers a result code and is never
// read outside what is really there.

#include <atomic>
#include <cstdint>

#include "crash_reporter/RPCrashAsyncMemory.h"

namespace rpcrash {

// Load command types and the sizes of the records read.
inline constexpr uint32_t kLoadCommandSegment = 0x1;
inline constexpr uint32_t kLoadCommandSymbolTable = 0x2;
inline constexpr uint32_t kLoadCommandDynamicSymbolTable = 0xb;
inline constexpr uint32_t kLoadCommandSegment64 = 0x19;
inline constexpr uint32_t kMachOMagic32 = 0xFEEDFACE;
inline constexpr uint32_t kMachOMagic64 = 0xFEEDFACF;
inline constexpr uint32_t kMachOCigam32 = 0xCEFAEDFE;
inline constexpr uint32_t kMachOCigam64 = 0xCFFAEDFE;

enum class ImageFormat : uint8_t { MachO, ELF };

struct FileSymbol {
  uint64_t address;
  uint64_t nameOffset;
};

// The Mach-O header's first seven fields, as stored (image byte order).
struct MachOHeader {
  uint32_t magic;
  uint32_t cpuType;
  uint32_t cpuSubtype;
  uint32_t fileType;
  uint32_t commandCount;
  uint32_t commandsSize;
  uint32_t flags;
};
static_assert(sizeof(MachOHeader) == 28);

struct Image {
  ImageFormat format = ImageFormat::MachO;
  // Where the image's header lies in memory.
  uint64_t headerAddress = 0;
  // Load address minus link address (0 when they are equal).
  uint64_t slide = 0;
  // An owned copy of the image's path.
  char* name = nullptr;
  // The executable range: for Mach-O images the `__TEXT` segment's link
  // address and size (the range starts at the header); for ELF images the
  // loaded address and size of the executable segment.
  uint64_t textAddress = 0;
  uint64_t textSize = 0;
  bool is64 = true;
  // CPU type and subtype in Mach numbers (sys/DarwinNumbers.h).
  uint64_t cpuType = 0;
  uint64_t cpuSubtype = 0;
  uint8_t uuid[16] = {};
  bool hasUUID = false;

  // Mach-O only.
  MachOHeader header = {};
  uint64_t headerSize = 0;
  uint32_t commandCount = 0;
  MemoryObject loadCommands;
  const ByteOrder* byteOrder = &kByteOrderDirect;

  // ELF only: the loaded dynamic section, 0 when there is none.
  uint64_t dynamicAddress = 0;
  // ELF only: the functions of the file's full symbol table, read when the
  // image is listed (RPCrashELFImage.h): loaded start addresses in
  // ascending order, each with its name's offset in `fileSymbolNames`.
  // Owned; null when the file has no such table.
  struct FileSymbol* fileSymbols = nullptr;
  size_t fileSymbolCount = 0;
  char* fileSymbolNames = nullptr;

  // The image list's node that holds this record, set by the list's first
  // walk past it.
  std::atomic<const void*> listNode{nullptr};
};

// Reads the Mach-O image whose header is at `headerAddress`. kInternal when
// the header cannot be read, kInvalidArgument for an unknown magic or when
// no whole `__TEXT` segment command is found; a load-command mapping failure
// answers its own code. On failure nothing is kept.
int machoInit(Image* image, const char* name, uint64_t headerAddress);
// Frees the name, the load commands' copy and the file's symbols.
void imageRelease(Image* image) noexcept;

bool imageContainsAddress(const Image& image, uint64_t address) noexcept;
// ARM64 in Mach numbers.
bool isARM64CPUType(uint64_t cpuType) noexcept;

// Load commands, as local pointers into the copy of the commands. A command
// whose size is below 8 ends the walk as malformed.
const uint8_t* machoNextCommand(const Image& image, const uint8_t* previous) noexcept;
const uint8_t* machoFirstCommandOfType(const Image& image, uint32_t type) noexcept;
// A 32-bit field of a command (image byte order handled).
uint32_t machoCommandU32(const Image& image, const uint8_t* command, size_t offset) noexcept;
// The first LC_SEGMENT or LC_SEGMENT_64 named `name` (16-byte compare).
const uint8_t* machoSegmentByName(const Image& image, const char* name) noexcept;

// The fields of a segment command, widened.
struct SegmentInfo {
  uint64_t vmAddress;
  uint64_t vmSize;
  uint64_t fileOffset;
  uint64_t fileSize;
  uint32_t sectionCount;
};
SegmentInfo machoSegmentInfo(const Image& image, const uint8_t* segment) noexcept;

// Copies a segment's loaded range (readable prefix; kNotFound without the
// segment) or a section's range (all of it; kInvalidArgument when its
// header lies outside the commands, kNotFound without it).
int machoMapSegment(const Image& image, const char* segment, MemoryObject* object) noexcept;
int machoMapSection(const Image& image, const char* segment, const char* section, MemoryObject* object) noexcept;

// One symbol-table entry in host byte order.
struct SymbolEntry {
  uint32_t stringIndex;
  uint8_t type;
  uint8_t section;
  uint16_t description;
  uint64_t value;
  // The value with bit 0 set for a Thumb function.
  uint64_t normalisedValue;
};

struct SymbolReader {
  const Image* image = nullptr;
  MemoryObject linkedit;
  const uint8_t* symbols = nullptr;
  uint32_t symbolCount = 0;
  bool hasDynamicTable = false;
  const uint8_t* globals = nullptr;
  uint32_t globalCount = 0;
  const uint8_t* locals = nullptr;
  uint32_t localCount = 0;
  const char* strings = nullptr;
  uint32_t stringsSize = 0;
};

int symbolReaderInit(SymbolReader* reader, const Image& image) noexcept;
SymbolEntry symbolReaderEntry(const SymbolReader& reader, const uint8_t* table, uint32_t index) noexcept;
// The NUL-terminated name at `stringIndex`, or null when it does not end
// inside the copy.
const char* symbolReaderName(const SymbolReader& reader, uint32_t stringIndex) noexcept;
void symbolReaderRelease(SymbolReader* reader) noexcept;

// Called with the symbol's start address in memory and its name.
using SymbolCallback = void (*)(uint64_t address, const char* name, void* context);

// The symbol with the greatest value at or below `address` (ties: the first
// found). kNotFound without one, kInvalidArgument when its name is unreadable.
int machoFindSymbolForAddress(const Image& image, uint64_t address, SymbolCallback callback, void* context) noexcept;
// The first defined section symbol named `name`.
int machoFindSymbolByName(const Image& image, const char* name, uint64_t* address) noexcept;

}  // namespace rpcrash
