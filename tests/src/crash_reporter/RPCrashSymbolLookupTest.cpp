/*
 * Checks how code addresses are turned into names from Objective-C metadata, from a symbol table
 * or from both. Most tests build a Mach-O image in memory, put it at an address through Placed,
 * call findSymbol and compare what keepName stored in a Named. Strategy 1 uses the symbol table, 2
 * the metadata and 3 both. One test instead looks up functions of the running program and the C
 * library.
 */
#include "crash_reporter/RPCrashSymbolLookup.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstring>
#include <string>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashImageList.h"
#include "support/GuardedBytes.h"
#include "support/MachOBuilder.h"
#include "support/MetadataImage.h"

using namespace rpcrash;

// The test program exports nothing (it is linked as the real programs
// are): its functions are named from the file's full symbol table.
extern "C" __attribute__((noinline, used)) int zelvo_crash_lookup_exported(int value) { return value * 3 + 1; }

namespace {

// Kept out of line so that it has a body with an address of its own to look up.
__attribute__((noinline)) int hiddenNeighbour(int value) { return value * 5 + 2; }

// A call count of 0 tells "nothing reported" apart from an empty name.
struct Named {
  int calls = 0;
  uint64_t address = 0;
  std::string name;
};

// Copies the name, so the tests can check it after findSymbol returns without relying on how long
// the passed pointer lives.
void keepName(uint64_t address, const char* name, void* context) {
  auto* named = static_cast<Named*>(context);
  ++named->calls;
  named->address = address;
  named->name = name;
}

// Holds a sample image at its address together with the parsed image and the cache that findSymbol
// needs. The pointers must be rebased to the final address before the image is opened.
struct Placed {
  Placed(MetadataImage& sample, uint64_t at = 0) : memory(sample.bytes, at) {
    // Without a place for the bytes, result stays -1; a test must check placed() or result before
    // it uses image.
    if (!memory.placed()) return;
    sample.builder.rebase(memory.data(), memory.address());
    result = machoInit(&image, "metadata", memory.address());
    metadataCacheInit(&cache);
  }
  // The body runs before the members are destroyed, so memory still exists while the image and the
  // cache are released.
  ~Placed() {
    if (result == kOK) imageRelease(&image);
    metadataCacheRelease(&cache);
  }
  uint64_t at(uint64_t offset) const { return memory.address() + offset; }

  GuardedBytes memory;
  Image image;
  MetadataCache cache;
  int result = -1;
};

}  // namespace

TEST(RPCrashSymbolLookupTest, NamesMethodsAndSymbolsByStrategy) {
  MetadataImage sample = metadataImage(true, false);
  Placed placed(sample);
  ASSERT_EQ(placed.result, kOK);
  const uint64_t code = sample.code;
  struct Case {
    uint32_t strategy;
    uint64_t offset;
    std::string name;
    uint64_t start;
  };
  // At kMethodM + 4 the metadata gives the method that starts at kMethodM, while the symbol table
  // alone gives _code, whose start is offset 0. With both, the larger start is the nearer one and
  // wins. The cases share one cache, so later lookups also run on what earlier ones left in it.
  const Case cases[] = {
      {3, kMethodM + 4, "-[C m]", kMethodM},
      {2, kClassMethodK + 1, "+[C k]", kClassMethodK},
      {2, kCategoryMethod, "-[C cat]", kCategoryMethod},
      // A method wins a tie with a symbol at the same address.
      {3, kTie + 8, "-[C tie]", kTie},
      {1, kTie + 8, "_tie", kTie},
      {1, kMethodM + 4, "_code", 0},
      // Both sources: the nearer start wins.
      {3, kClassMethodK + 1, "+[C k]", kClassMethodK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Named named;
    ASSERT_EQ(findSymbol(placed.image, c.strategy, &placed.cache, placed.at(code + c.offset), keepName, &named), kOK);
    EXPECT_EQ(named.calls, 1);
    EXPECT_EQ(named.name, c.name);
    EXPECT_EQ(named.address, placed.at(code + c.start));
  }

  // A 300-character method name is cut to 255 bytes and keeps its NUL.
  Named named;
  ASSERT_EQ(findSymbol(placed.image, 2, &placed.cache, placed.at(code + kLong), keepName, &named), kOK);
  EXPECT_EQ(named.name.size(), kMaxSymbolName);
  EXPECT_EQ(named.name.rfind("-[C xxxx", 0), 0u);
  // The closing bracket was at the end of the full name, so its absence shows that the tail was
  // cut off.
  EXPECT_EQ(named.name.find(']'), std::string::npos);
}

TEST(RPCrashSymbolLookupTest, TheSymbolTableAloneReadsNoMetadata) {
  MetadataImage sample = metadataImage(true, false);
  Placed placed(sample);
  ASSERT_EQ(placed.result, kOK);
  Named named;
  ASSERT_EQ(findSymbol(placed.image, 1, &placed.cache, placed.at(sample.code + kMethodM), keepName, &named), kOK);
  EXPECT_EQ(named.name, "_code");
  // These fields would show a mapping or a key table if the lookup had touched the metadata.
  EXPECT_FALSE(placed.cache.constMapped);
  EXPECT_FALSE(placed.cache.dataMapped);
  EXPECT_EQ(placed.cache.keys, nullptr);
}

TEST(RPCrashSymbolLookupTest, WithoutACategoryListTheMetadataNamesNothing) {
  MetadataImage sample = metadataImage(false, false);
  Placed placed(sample);
  ASSERT_EQ(placed.result, kOK);
  Named named;
  const uint64_t address = placed.at(sample.code + kClassMethodK);
  EXPECT_EQ(findSymbol(placed.image, 2, &placed.cache, address, keepName, &named), kNotFound);
  EXPECT_EQ(named.calls, 0);
  // With both sources allowed, the symbol table still answers when the metadata has nothing.
  ASSERT_EQ(findSymbol(placed.image, 3, &placed.cache, address, keepName, &named), kOK);
  EXPECT_EQ(named.name, "_code");
}

// A class method is reached through the metaclass, so finding +[C k] shows that the tag bits were
// removed from that pointer. The chosen address, 0x60000000, is 1.5 GiB and fits in 33 bits, so
// the mask leaves the address itself whole.
TEST(RPCrashSymbolLookupTest, ATaggedMetaclassPointerIsMaskedInARM64Images) {
  MetadataImage sample = metadataImage(true, true);
  // The mask keeps 33 address bits: the image must lie low.
  Placed placed(sample, 0x60000000);
  if (!placed.memory.placed()) GTEST_SKIP() << "no room for the image below 8 GiB";
  ASSERT_EQ(placed.result, kOK);
  Named named;
  ASSERT_EQ(findSymbol(placed.image, 2, &placed.cache, placed.at(sample.code + kClassMethodK), keepName, &named),
            kOK);
  EXPECT_EQ(named.name, "+[C k]");
}

TEST(RPCrashSymbolLookupTest, NamesTheRunningProgramsOwnFunctionsAndALibrarysExportedOnes) {
  ImageList list;
  list.refresh();
  const struct {
    uintptr_t function;
    // Only a part is compared because mangling adds to the name: in 15hiddenNeighbourEi, 15 is the
    // length of the identifier, E closes the enclosing scope and i is the int parameter.
    const char* name;  // a part of the symbol's name
  } cases[] = {
      {reinterpret_cast<uintptr_t>(&zelvo_crash_lookup_exported), "zelvo_crash_lookup_exported"},
      // Internal linkage, mangled.
      {reinterpret_cast<uintptr_t>(&hiddenNeighbour), "15hiddenNeighbourEi"},
      // The C library keeps only its dynamic symbol table.
      {reinterpret_cast<uintptr_t>(&sched_yield), "sched_yield"},
  };
  // The image pointers taken from the list are used only between this mark and unmarkReading.
  list.markReading();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image* image = list.imageContaining(c.function);
    ASSERT_NE(image, nullptr);
    Named named;
    // One byte past the entry is still inside the function, yet the reported address must be the
    // entry itself. Strategy 1 needs no metadata cache, so null is passed.
    EXPECT_EQ(findSymbol(*image, 1, nullptr, c.function + 1, keepName, &named), kOK);
    EXPECT_NE(named.name.find(c.name), std::string::npos) << named.name;
    EXPECT_EQ(named.address, c.function);
  }
  list.unmarkReading();
  // The calls return 4 and 7.
  EXPECT_EQ(zelvo_crash_lookup_exported(1) + hiddenNeighbour(1), 11);
}

TEST(RPCrashSymbolLookupTest, ReadsTheOldModuleLayoutOf32BitImages) {
  // Module info → symbol table → class (one method list) and metaclass (an
  // array of method lists ending in 0xFFFFFFFF), all 32-bit words.
  MachOBuilder b(false, true, 12);
  const uint64_t code = b.reserve(0x80, 16);
  const uint64_t nameC = b.addString("Old");
  const uint64_t nameM = b.addString("run");
  const uint64_t nameK = b.addString("make");
  // An empty, page-aligned reservation marks where __OBJC begins: the code and strings before it
  // fall into __TEXT, and the structures reserved after it fall into __OBJC.
  const uint64_t objc = b.reserve(0, 4096);
  const uint64_t module = b.reserve(16);
  const uint64_t symtab = b.reserve(16);
  const uint64_t cls = b.reserve(40);
  const uint64_t meta = b.reserve(40);
  const uint64_t listM = b.reserve(8 + 12);
  const uint64_t listK = b.reserve(8 + 12);
  const uint64_t lists = b.reserve(8);
  const uint64_t end = b.bodyEnd();
  b.put32(module, 7);
  b.put32(module + 4, 16);
  b.putPointer(module + 12, symtab);
  b.put32(symtab + 8, 1u << 16);  // class count 1 then category count 0, 16 bits each, big-endian
  b.putPointer(symtab + 12, cls);
  b.putPointer(cls, meta);
  b.putPointer(cls + 8, nameC);
  // The class sets this word, and its pointer at offset 28 leads straight to one method list.
  // Nothing is written here for the metaclass, whose pointer at 28 leads to an array of lists.
  b.put32(cls + 16, 0x4000);
  b.putPointer(cls + 28, listM);
  b.putPointer(meta + 8, nameC);
  b.putPointer(meta + 28, lists);
  b.putPointer(lists, listK);
  b.put32(lists + 4, 0xFFFFFFFF);
  // A list has an 8-byte header with the entry count at offset 4. Each entry is 12 bytes, with the
  // name at 0 and the code address at 8, hence offsets 8 and 16 from the list's start.
  b.put32(listM + 4, 1);
  b.putPointer(listM + 8, nameM);
  b.putPointer(listM + 16, code + 0x10);
  b.put32(listK + 4, 1);
  b.putPointer(listK + 8, nameK);
  b.putPointer(listK + 16, code + 0x40);
  b.addSegment("__TEXT", 0, objc);
  b.addSegment("__OBJC", objc, end - objc, {{"__module_info", module, 16}});
  // Braced initialisers run left to right, so build() has finished before b is used for the second
  // member.
  MetadataImage sample{b.build(), b, code};
  // 32-bit pointers: the image must lie below 4 GiB.
  Placed placed(sample, 0x60000000);
  if (!placed.memory.placed()) GTEST_SKIP() << "no room for the image below 4 GiB";
  ASSERT_EQ(placed.result, kOK);
  struct Case {
    uint64_t offset;
    std::string name;
  };
  // Both addresses lie 4 bytes past a method's start, at 0x10 and 0x40. The plus sign comes from
  // finding the method through the metaclass.
  for (const Case& c : {Case{0x14, "-[Old run]"}, Case{0x44, "+[Old make]"}}) {
    Named named;
    ASSERT_EQ(findSymbol(placed.image, 2, &placed.cache, placed.at(code + c.offset), keepName, &named), kOK);
    EXPECT_EQ(named.name, c.name);
  }
  EXPECT_FALSE(placed.cache.parsedNewLayout);
}
