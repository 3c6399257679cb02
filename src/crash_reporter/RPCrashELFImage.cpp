/*
 * Gathers an ELF image's facts and function names at load time, then finds the symbol for an
 * address from them. The first half may use the heap and the file system: it fills the record and,
 * when the file on disk matches the loaded header, stores a sorted symbol array and a name blob in
 * it. The lookup searches that array, and only when it is empty walks the loaded dynamic section
 * with checked reads into stack buffers. So elfImageInit has to run before
 * elfFindSymbolForAddress, and the array must stay sorted by address for the search to work.
 */
#include "crash_reporter/RPCrashELFImage.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "sys/DarwinNumbers.h"

namespace rpcrash {

namespace {

struct CPU {
  uint64_t type;
  uint64_t subtype;
};

// An unlisted machine gives type and subtype 0; the image is still recorded.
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

// Bounds on what a file may make the reader allocate or walk.
constexpr uint16_t kMaxSections = 4096;
constexpr uint64_t kMaxSymbolTableBytes = 256ull << 20;
constexpr uint64_t kMaxStringTableBytes = 256ull << 20;

// The source is a pointer to the open descriptor. pread may return fewer bytes than asked, so the
// loop goes on from where it stopped; end of file before the last byte counts as failure.
bool readFile(void* source, uint64_t offset, void* destination, size_t length) {
  const int fd = *static_cast<int*>(source);
  auto* bytes = static_cast<char*>(destination);
  while (length > 0) {
    const ssize_t got = pread(fd, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

// Subtracts instead of adding, so huge claims cannot wrap. With size 120, offset 100 and length
// 50, 50 is more than the remaining 20 and the range is refused.
bool fitsIn(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The file at the loaded image's path, when it still is that image.
void readSymbolsOfLoadedFile(Image* image, const plat::LoadedImage& loaded) {
  // A name without a leading slash is not an absolute path, so it is not opened.
  if (!loaded.is64 || loaded.path.empty() || loaded.path[0] != '/') return;
  int fd = open(loaded.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  Elf64_Ehdr inFile{};
  Elf64_Ehdr inMemory{};
  // A file replaced since loading would put its names at the wrong addresses, so the headers are
  // compared before any symbol is taken.
  if (fstat(fd, &info) == 0 && readFile(&fd, 0, &inFile, sizeof inFile) &&
      readMemory(loaded.headerAddress, 0, &inMemory, sizeof inMemory) == kOK &&
      std::memcmp(&inFile, &inMemory, sizeof inFile) == 0) {
    // The result is dropped: without file symbols the lookup falls back to the dynamic table.
    elfReadFileSymbols(image, readFile, &fd, static_cast<uint64_t>(info.st_size), loaded.loadBias);
  }
  close(fd);
}

}  // namespace

// Works in temporary containers and touches the image only after everything has succeeded, so any
// error leaves its earlier symbols in place. The image's two symbol pointers must be null or come
// from malloc, since they are freed here.
int elfReadFileSymbols(Image* image, ElfFileRead read, void* source, uint64_t fileSize, uint64_t bias) {
  Elf64_Ehdr header;
  if (!fitsIn(0, sizeof header, fileSize) || !read(source, 0, &header, sizeof header)) return kInvalidData;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return kInvalidData;
  // The count limit keeps the section array at no more than 4096 × 64 bytes, 256 KiB.
  if (header.e_shnum == 0 || header.e_shnum > kMaxSections || header.e_shentsize != sizeof(Elf64_Shdr) ||
      !fitsIn(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), fileSize)) {
    return kInvalidData;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!read(source, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return kInvalidData;
  const auto table = std::find_if(sections.begin(), sections.end(), [](const Elf64_Shdr& s) { return s.sh_type == SHT_SYMTAB; });
  if (table == sections.end()) return kNotFound;
  // sh_link is the index of the section holding this table's names, so it is checked before it is
  // used as one.
  if (table->sh_link >= sections.size() || table->sh_entsize != sizeof(Elf64_Sym) ||
      table->sh_size > kMaxSymbolTableBytes || !fitsIn(table->sh_offset, table->sh_size, fileSize)) {
    return kInvalidData;
  }
  const Elf64_Shdr& strings = sections[table->sh_link];
  if (strings.sh_type != SHT_STRTAB || strings.sh_size > kMaxStringTableBytes ||
      !fitsIn(strings.sh_offset, strings.sh_size, fileSize)) {
    return kInvalidData;
  }
  std::string names(strings.sh_size, '\0');
  if (!names.empty() && !read(source, strings.sh_offset, names.data(), names.size())) return kInvalidData;

  struct Kept {
    uint64_t address;
    uint32_t name;
    bool global;
  };
  std::vector<Kept> kept;
  const uint64_t count = table->sh_size / sizeof(Elf64_Sym);
  // 512 symbols of 24 bytes make 12 KiB per read, so the whole table is never held in memory.
  Elf64_Sym batch[512];
  for (uint64_t i = 0; i < count;) {
    const uint64_t n = std::min<uint64_t>(count - i, std::size(batch));
    if (!read(source, table->sh_offset + i * sizeof(Elf64_Sym), batch, n * sizeof(Elf64_Sym))) return kInvalidData;
    for (uint64_t j = 0; j < n; ++j) {
      const Elf64_Sym& symbol = batch[j];
      const unsigned type = ELF64_ST_TYPE(symbol.st_info);
      // Undefined symbols are imports that live in another image; data symbols are left out as
      // well.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0 || (type != STT_FUNC && type != STT_GNU_IFUNC)) continue;
      // Name offset 0 means no name. The upper bound keeps the later search for the NUL inside the
      // string table.
      if (symbol.st_name == 0 || symbol.st_name >= names.size()) continue;
      kept.push_back({symbol.st_value + bias, symbol.st_name, ELF64_ST_BIND(symbol.st_info) != STB_LOCAL});
    }
    i += n;
  }
  // One name per address: an exported one before a local alias.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    // Among equal addresses the non-local symbol sorts first, and unique keeps the first of each
    // run, so the exported name survives.
    return a.address != b.address ? a.address < b.address : a.global > b.global;
  });
  kept.erase(std::unique(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.address == b.address; }),
             kept.end());

  // The kept names, NUL-terminated, copied out of the string table (whose
  // last byte may not be a NUL in a damaged file).
  std::string blob;
  std::vector<FileSymbol> symbols;
  symbols.reserve(kept.size());
  for (const Kept& k : kept) {
    const size_t end = names.find('\0', k.name);
    // A name that runs off the table's end loses only its own symbol.
    if (end == std::string::npos) continue;
    // The offset is the blob's size before the append: if "main" comes first it gets 0 and fills 5
    // bytes with its NUL, so the next name gets 5.
    symbols.push_back({k.address, blob.size()});
    blob.append(names, k.name, end - k.name + 1);
  }
  if (symbols.empty()) return kNotFound;
  // Both blocks are allocated before the old ones are freed, so running out of memory changes
  // nothing in the image.
  auto* ownSymbols = static_cast<FileSymbol*>(malloc(symbols.size() * sizeof(FileSymbol)));
  auto* ownNames = static_cast<char*>(malloc(blob.size()));
  if (ownSymbols == nullptr || ownNames == nullptr) {
    free(ownSymbols);
    free(ownNames);
    return kNoMemory;
  }
  std::memcpy(ownSymbols, symbols.data(), symbols.size() * sizeof(FileSymbol));
  std::memcpy(ownNames, blob.data(), blob.size());
  free(image->fileSymbols);
  free(image->fileSymbolNames);
  image->fileSymbols = ownSymbols;
  image->fileSymbolNames = ownNames;
  image->fileSymbolCount = symbols.size();
  return kOK;
}

// Expects a record whose file symbol fields are already initialised. Missing file symbols are no
// error here; only a failed copy of the name is.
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
  // Longer build ids are cut to the field's size. Bytes past a shorter id are not written, so
  // their zeros must already be in the record.
  std::memcpy(image->uuid, loaded.buildID.data(), std::min<size_t>(loaded.buildID.size(), sizeof image->uuid));
  image->dynamicAddress = loaded.dynamicAddress;
  readSymbolsOfLoadedFile(image, loaded);
  return kOK;
}

}  // namespace rpcrash

namespace rpcrash {

namespace {

// Bounds on what a damaged table may make the reader walk.
constexpr size_t kMaxDynamicEntries = 4096;
constexpr uint32_t kMaxBuckets = 1u << 22;
// Read 64 at a time, this many symbols take at most 65536 reads per lookup.
constexpr uint64_t kMaxSymbols = 1u << 22;
// Bytes of a symbol name read; longer names are cut.
constexpr size_t kMaxNameRead = 256;

// A zero address means the tag was not seen.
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
  // With a slide of 0x7f0000000000, the value 0x3c8 is below it and gets it added, while
  // 0x7f00000003c8 is already relocated and stays. A slide of 0 changes nothing.
  return value < image.slide ? value + image.slide : value;
}

int readDynamic(const Image& image, DynamicTables* tables) {
  for (size_t i = 0; i < kMaxDynamicEntries; ++i) {
    Elf64_Dyn entry;
    if (readMemory(image.dynamicAddress, static_cast<int64_t>(i * sizeof entry), &entry, sizeof entry) != kOK) {
      return kInvalidData;
    }
    switch (entry.d_tag) {
      // Tags come in no fixed order, so the required ones are judged only at the terminator.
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
  // No terminator within the limit: the section is taken as damaged.
  return kInvalidData;
}

// The number of dynamic symbols: DT_HASH's chain count, or one past the
// last symbol the GNU table's chains reach.
int symbolCount(const DynamicTables& tables, uint64_t* count) {
  // DT_HASH is preferred because its second header word is the count itself, which takes one read
  // instead of a walk.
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
  // The 16-byte header is followed by 8-byte bloom words, then 4-byte buckets, then the chains.
  // With 2 bloom words and 3 buckets, the buckets start at byte 32 and the chains at byte 44.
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
  // Every bucket is empty, so only the unhashed symbols below symbolOffset exist. Returning here
  // also keeps the subtraction in the chain walk from wrapping.
  if (last < symbolOffset) {
    *count = symbolOffset;
    return kOK;
  }
  const uint64_t chains = bucketTable + uint64_t{buckets} * 4;
  // A bucket holds the first symbol index of its chain, and chains lie one after another, so the
  // highest start leads to the last symbol. A set low bit ends a chain: starting at 10, with the
  // bit first set at 11, the count is 12.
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

// Symbol sizes are not consulted, so an address in a gap gets the symbol before it. The name
// passed to the callback may lie on this function's stack, so the callback must copy what it wants
// to keep.
int elfFindSymbolForAddress(const Image& image, uint64_t address, SymbolCallback callback, void* context) noexcept {
  if (image.format != ImageFormat::ELF || !image.is64) return kNotFound;
  if (image.fileSymbolCount > 0) {
    // The last symbol at or below the address.
    size_t low = 0;
    size_t high = image.fileSymbolCount;
    // Everything before low is at or below the address, everything from high on is above it. For
    // 0x1000, 0x2000, 0x3000 and address 0x2010, low ends at 2 and entry 1, 0x2000, is taken.
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (image.fileSymbols[middle].address <= address) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (low == 0) return kNotFound;
    const FileSymbol& found = image.fileSymbols[low - 1];
    callback(found.address, image.fileSymbolNames + found.nameOffset, context);
    return kOK;
  }
  if (image.dynamicAddress == 0) return kNotFound;
  DynamicTables tables;
  int result = readDynamic(image, &tables);
  if (result != kOK) return result;
  if (tables.entrySize != sizeof(Elf64_Sym)) return kInvalidData;
  uint64_t count = 0;
  result = symbolCount(tables, &count);
  if (result != kOK) return result;
  if (count == 0) return kNotFound;
  // A count from DT_HASH has not been bounded before this point.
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
      // The dynamic table is not sorted by address, so every entry is looked at. The slide is
      // common to all, so plain values compare correctly; on a tie the first symbol stays.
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
    // A name of 300 bytes keeps its first 255, and the last byte of the buffer becomes the NUL.
    name[sizeof name - 1] = '\0';
  }
  callback(best.st_value + image.slide, name, context);
  return kOK;
}

}  // namespace rpcrash
