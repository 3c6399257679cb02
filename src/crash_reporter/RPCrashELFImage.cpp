#include "crash_reporter/RPCrashELFImage.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "sys/DarwinNumbers.h"

namespace rpcrash {

namespace {

struct CPU {
  uint64_t type;
  uint64_t subtype;
};

CPU cpuForMachine(uint16_t machine) {
  using namespace plat::darwin;
  switch (machine) {
    case EM_X86_64: return {kCpuTypeX86_64, kCpuSubtypeX86_64All};
    case EM_386: return {kCpuTypeX86, kCpuSubtypeX86_64All};
    case EM_AARCH64: return {kCpuTypeARM64, kCpuSubtypeARM64All};
    case EM_ARM: return {kCpuTypeARM, kCpuSubtypeARMV7};
    default: return {0, 0};
  }
}

}  // namespace

int elfImageInit(Image* image, const plat::LoadedImage& loaded) {
  image->format = ImageFormat::ELF;
  image->name = strdup(loaded.path.c_str());
  if (image->name == nullptr) return kNoMemory;
  image->headerAddress = loaded.headerAddress;
  image->slide = loaded.loadBias;
  image->textAddress = loaded.textStart;
  image->textSize = loaded.textSize;
  image->is64 = loaded.is64;
  const CPU cpu = cpuForMachine(loaded.machine);
  image->cpuType = cpu.type;
  image->cpuSubtype = cpu.subtype;
  image->hasUUID = !loaded.buildID.empty();
  std::memcpy(image->uuid, loaded.buildID.data(), std::min<size_t>(loaded.buildID.size(), sizeof image->uuid));
  image->dynamicAddress = loaded.dynamicAddress;
  return kOK;
}

}  // namespace rpcrash

namespace rpcrash {

namespace {

// Bounds on what a damaged table may make the reader walk.
constexpr size_t kMaxDynamicEntries = 4096;
constexpr uint32_t kMaxBuckets = 1u << 22;
constexpr uint64_t kMaxSymbols = 1u << 22;
// Bytes of a symbol name read; longer names are cut.
constexpr size_t kMaxNameRead = 256;

struct DynamicTables {
  uint64_t symbols = 0;
  uint64_t strings = 0;
  uint64_t stringsSize = 0;
  uint64_t hash = 0;
  uint64_t gnuHash = 0;
  uint64_t entrySize = sizeof(Elf64_Sym);
};

// The loader relocates most of these entries in place; those it leaves
// alone (the kernel's vDSO) are still link addresses.
uint64_t loaded(const Image& image, uint64_t value) {
  return value < image.slide ? value + image.slide : value;
}

int readDynamic(const Image& image, DynamicTables* tables) {
  for (size_t i = 0; i < kMaxDynamicEntries; ++i) {
    Elf64_Dyn entry;
    if (readMemory(image.dynamicAddress, static_cast<int64_t>(i * sizeof entry), &entry, sizeof entry) != kOK) {
      return kInvalidData;
    }
    switch (entry.d_tag) {
      case DT_NULL: return tables->symbols != 0 && tables->strings != 0 ? kOK : kNotFound;
      case DT_SYMTAB: tables->symbols = loaded(image, entry.d_un.d_ptr); break;
      case DT_STRTAB: tables->strings = loaded(image, entry.d_un.d_ptr); break;
      case DT_STRSZ: tables->stringsSize = entry.d_un.d_val; break;
      case DT_HASH: tables->hash = loaded(image, entry.d_un.d_ptr); break;
      case DT_GNU_HASH: tables->gnuHash = loaded(image, entry.d_un.d_ptr); break;
      case DT_SYMENT: tables->entrySize = entry.d_un.d_val; break;
      default: break;
    }
  }
  return kInvalidData;
}

// The number of dynamic symbols: DT_HASH's chain count, or one past the
// last symbol the GNU table's chains reach.
int symbolCount(const DynamicTables& tables, uint64_t* count) {
  if (tables.hash != 0) {
    uint32_t header[2];
    if (readMemory(tables.hash, 0, header, sizeof header) != kOK) return kInvalidData;
    *count = header[1];
    return kOK;
  }
  if (tables.gnuHash == 0) return kNotFound;
  uint32_t header[4];
  if (readMemory(tables.gnuHash, 0, header, sizeof header) != kOK) return kInvalidData;
  const uint32_t buckets = header[0];
  const uint32_t symbolOffset = header[1];
  const uint64_t bloomWords = header[2];
  if (buckets > kMaxBuckets || bloomWords > kMaxBuckets) return kInvalidData;
  const uint64_t bucketTable = tables.gnuHash + sizeof header + bloomWords * sizeof(uint64_t);
  uint32_t last = 0;
  // A batch of buckets per read: this runs for every frame of a report.
  uint32_t batch[256];
  for (uint32_t i = 0; i < buckets;) {
    const uint32_t n = buckets - i < 256 ? buckets - i : 256;
    if (readMemory(bucketTable, int64_t{i} * 4, batch, n * sizeof(uint32_t)) != kOK) return kInvalidData;
    for (uint32_t j = 0; j < n; ++j) {
      if (batch[j] > last) last = batch[j];
    }
    i += n;
  }
  if (last < symbolOffset) {
    *count = symbolOffset;
    return kOK;
  }
  const uint64_t chains = bucketTable + uint64_t{buckets} * 4;
  for (uint64_t index = last; index < kMaxSymbols; ++index) {
    uint32_t chain;
    if (readMemory(chains, static_cast<int64_t>((index - symbolOffset) * 4), &chain, sizeof chain) != kOK) {
      return kInvalidData;
    }
    if ((chain & 1) != 0) {
      *count = index + 1;
      return kOK;
    }
  }
  return kInvalidData;
}

}  // namespace

int elfFindSymbolForAddress(const Image& image, uint64_t address, SymbolCallback callback, void* context) noexcept {
  if (image.format != ImageFormat::ELF || image.dynamicAddress == 0 || !image.is64) return kNotFound;
  DynamicTables tables;
  int result = readDynamic(image, &tables);
  if (result != kOK) return result;
  if (tables.entrySize != sizeof(Elf64_Sym)) return kInvalidData;
  uint64_t count = 0;
  result = symbolCount(tables, &count);
  if (result != kOK) return result;
  if (count == 0) return kNotFound;
  if (count > kMaxSymbols) return kInvalidData;

  // Symbols and the name are read in small batches onto the stack: this
  // runs twice for every frame of a report, and copying whole tables of
  // the larger libraries each time would take seconds.
  bool found = false;
  Elf64_Sym best = {};
  Elf64_Sym batch[64];
  for (uint64_t i = 0; i < count;) {
    const uint64_t n = count - i < 64 ? count - i : 64;
    if (readMemory(tables.symbols, static_cast<int64_t>(i * sizeof(Elf64_Sym)), batch, n * sizeof(Elf64_Sym)) != kOK) {
      return kInvalidData;
    }
    for (uint64_t j = 0; j < n; ++j) {
      const Elf64_Sym& symbol = batch[j];
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_OBJECT)) continue;
      const uint64_t start = symbol.st_value + image.slide;
      if (start > address) continue;
      if (!found || symbol.st_value > best.st_value) {
        best = symbol;
        found = true;
      }
    }
    i += n;
  }
  if (!found) return kNotFound;

  // Longer names are cut here, as every user cuts them.
  if (best.st_name >= tables.stringsSize) return kInvalidData;
  char name[kMaxNameRead];
  const uint64_t left = tables.stringsSize - best.st_name;
  const size_t length = left < sizeof name ? static_cast<size_t>(left) : sizeof name;
  if (readMemory(tables.strings, best.st_name, name, length) != kOK) return kInvalidData;
  size_t end = 0;
  while (end < length && name[end] != '\0') ++end;
  if (end == length) {
    if (length < sizeof name) return kInvalidData;  // the table ends inside the name
    name[sizeof name - 1] = '\0';
  }
  callback(best.st_value + image.slide, name, context);
  return kOK;
}

}  // namespace rpcrash
