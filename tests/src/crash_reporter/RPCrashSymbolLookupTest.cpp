#include "crash_reporter/RPCrashSymbolLookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashImageList.h"
#include "support/GuardedBytes.h"
#include "support/MachOBuilder.h"
#include "support/MetadataImage.h"

using namespace rpcrash;

// Exported through the dynamic symbol table (the test program is linked
// with -rdynamic).
extern "C" __attribute__((noinline, used)) int zelvo_crash_lookup_exported(int value) { return value * 3 + 1; }

namespace {

__attribute__((noinline)) int hiddenNeighbour(int value) { return value * 5 + 2; }

struct Named {
  int calls = 0;
  uint64_t address = 0;
  std::string name;
};

void keepName(uint64_t address, const char* name, void* context) {
  auto* named = static_cast<Named*>(context);
  ++named->calls;
  named->address = address;
  named->name = name;
}

struct Placed {
  Placed(MetadataImage& sample, uint64_t at = 0) : memory(sample.bytes, at) {
    if (!memory.placed()) return;
    sample.builder.rebase(memory.data(), memory.address());
    result = machoInit(&image, "metadata", memory.address());
    metadataCacheInit(&cache);
  }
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
  EXPECT_EQ(named.name.find(']'), std::string::npos);
}

TEST(RPCrashSymbolLookupTest, TheSymbolTableAloneReadsNoMetadata) {
  MetadataImage sample = metadataImage(true, false);
  Placed placed(sample);
  ASSERT_EQ(placed.result, kOK);
  Named named;
  ASSERT_EQ(findSymbol(placed.image, 1, &placed.cache, placed.at(sample.code + kMethodM), keepName, &named), kOK);
  EXPECT_EQ(named.name, "_code");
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
  ASSERT_EQ(findSymbol(placed.image, 3, &placed.cache, address, keepName, &named), kOK);
  EXPECT_EQ(named.name, "_code");
}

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

TEST(RPCrashSymbolLookupTest, NamesAnExportedFunctionOfTheRunningProgram) {
  ImageList list;
  list.refresh();
  const auto exported = reinterpret_cast<uintptr_t>(&zelvo_crash_lookup_exported);
  const auto hidden = reinterpret_cast<uintptr_t>(&hiddenNeighbour);
  list.markReading();
  const Image* program = list.imageContaining(exported);
  ASSERT_NE(program, nullptr);
  Named named;
  EXPECT_EQ(findSymbol(*program, 1, nullptr, exported + 4, keepName, &named), kOK);
  EXPECT_EQ(named.name, "zelvo_crash_lookup_exported");
  EXPECT_EQ(named.address, exported);
  // A function outside the dynamic symbol table is not named: its address
  // belongs to whatever exported symbol lies below it.
  Named neighbour;
  findSymbol(*program, 3, nullptr, hidden, keepName, &neighbour);
  EXPECT_EQ(neighbour.name.find("hiddenNeighbour"), std::string::npos);
  EXPECT_NE(neighbour.address, hidden);
  list.unmarkReading();
  EXPECT_EQ(zelvo_crash_lookup_exported(1) + hiddenNeighbour(1), 11);
}
