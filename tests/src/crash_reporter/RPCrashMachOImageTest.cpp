/*
 * Runs the Mach-O reader over images assembled by MachOBuilder and placed in guarded memory, then
 * compares its answers with the offsets that the builder was given. An image is opened first;
 * lookups of symbols, segments and sections then work on the opened image. The builder deals in
 * image offsets, so the tests add the address where the bytes lie before they ask. Broken input is
 * expected to end in a particular result code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GuardedBytes.h"
#include "support/MachOBuilder.h"
#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashImage.h"

using namespace rpcrash;

namespace {

constexpr uint64_t kCode = 0x40;  // size of each function in the samples

struct Found {
  // Shows whether a failed lookup left the callback alone.
  int calls = 0;
  uint64_t address = 0;
  std::string name;
};

void recordSymbol(uint64_t address, const char* name, void* context) {
  auto* found = static_cast<Found*>(context);
  ++found->calls;
  found->address = address;
  // Copies the name, so the result does not depend on how long the reader keeps its text.
  found->name = name;
}

// Three functions in __TEXT and their symbols.
struct Sample {
  std::vector<uint8_t> bytes;
  uint64_t code = 0;  // image offset of the first function
};

Sample sampleImage(bool is64, bool swapped, std::vector<MachOBuilder::Symbol> extra = {}, bool dynamic = false) {
  MachOBuilder builder(is64, swapped);
  Sample sample;
  sample.code = builder.reserve(3 * kCode, 16);
  // Has to follow the reserve: __TEXT reaches to the end of the body so far, which must include
  // the three functions.
  builder.addSegment("__TEXT", 0, builder.bodyEnd());
  std::vector<MachOBuilder::Symbol> symbols = {
      {"_first", sample.code}, {"_second", sample.code + kCode}, {"_third", sample.code + 2 * kCode}};
  symbols.insert(symbols.end(), extra.begin(), extra.end());
  // The 3 splits the symbols when a dynamic table is built: the first three are the globals and
  // `extra` the locals. This is why the extras are appended and not mixed in.
  builder.addSymbolTable(symbols, dynamic, 3);
  sample.bytes = builder.build();
  return sample;
}

// Opens an image for the length of a scope. `memory` is declared before `image`, so the bytes are
// in place when the image is opened and outlast its release.
struct LoadedImage {
  explicit LoadedImage(const std::vector<uint8_t>& bytes) : memory(bytes) {
    result = machoInit(&image, "sample", memory.address());
  }
  ~LoadedImage() {
    // An image that failed to open has nothing to release, which lets the malformed samples use
    // this type too.
    if (result == kOK) imageRelease(&image);
  }
  GuardedBytes memory;
  Image image;
  int result = -1;
};

}  // namespace

TEST(RPCrashMachOImageTest, ReadsBothWidthsAndByteOrders) {
  for (const bool is64 : {true, false}) {
    for (const bool swapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << (is64 ? "64" : "32") << (swapped ? " swapped" : " direct"));
      const Sample sample = sampleImage(is64, swapped);
      LoadedImage loaded(sample.bytes);
      ASSERT_EQ(loaded.result, kOK);
      const Image& image = loaded.image;
      const uint64_t base = loaded.memory.address();
      const uint64_t linkBase = MachOBuilder(is64, swapped).linkBase();
      EXPECT_EQ(image.is64, is64);
      // The 64-bit header has one more 32-bit field at its end.
      EXPECT_EQ(image.headerSize, is64 ? 32u : 28u);
      EXPECT_EQ(image.commandCount, 3u);  // __TEXT, __LINKEDIT, LC_SYMTAB
      EXPECT_EQ(image.cpuType, 0x100000cu);
      EXPECT_TRUE(isARM64CPUType(image.cpuType));
      // The slide is load address minus link address in unsigned arithmetic, so it wraps when the
      // image lies below its link address. Adding it still gives the right place.
      EXPECT_EQ(image.slide, base - linkBase);
      EXPECT_EQ(image.textAddress, linkBase);
      EXPECT_STREQ(image.name, "sample");
      EXPECT_TRUE(imageContainsAddress(image, base));
      // The range is half open: its last byte belongs to the image, the next one does not.
      EXPECT_TRUE(imageContainsAddress(image, base + image.textSize - 1));
      EXPECT_FALSE(imageContainsAddress(image, base + image.textSize));
      EXPECT_FALSE(imageContainsAddress(image, base - 1));

      Found found;
      // 0x45 bytes into the code, inside the second function. The nearest symbol at or below is
      // _second at 0x40, and its start is reported, not the address asked for.
      ASSERT_EQ(machoFindSymbolForAddress(image, base + sample.code + kCode + 5, recordSymbol, &found), kOK);
      EXPECT_EQ(found.name, "_second");
      EXPECT_EQ(found.address, base + sample.code + kCode);
      // Below every symbol there is nothing to name.
      EXPECT_EQ(machoFindSymbolForAddress(image, base + sample.code - 1, recordSymbol, &found), kNotFound);
      // Still 1 from the successful lookup: the failed one did not call back.
      EXPECT_EQ(found.calls, 1);

      uint64_t address = 0;
      ASSERT_EQ(machoFindSymbolByName(image, "_third", &address), kOK);
      EXPECT_EQ(address, base + sample.code + 2 * kCode);
      // A name must match as a whole, not as a prefix.
      EXPECT_EQ(machoFindSymbolByName(image, "_thir", &address), kNotFound);

      MemoryObject text;
      ASSERT_EQ(machoMapSegment(image, "__TEXT", &text), kOK);
      EXPECT_EQ(text.taskAddress, base);
      EXPECT_EQ(text.length, image.textSize);
      // Each successful mapping is released by its user; a failed one leaves nothing to release.
      releaseMemory(&text);
      EXPECT_EQ(machoMapSegment(image, "__DATA", &text), kNotFound);
    }
  }
}

TEST(RPCrashMachOImageTest, MalformedImagesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
  };
  std::vector<Case> cases;
  {
    MachOBuilder builder(true, false);
    builder.addSegment("__TEXT", 0, 0x1000);
    auto bytes = builder.build();
    bytes[0] ^= 0xFF;
    cases.push_back({"unknown magic", bytes, kInvalidArgument});
  }
  {
    // A command of size 0 would be its own successor for ever.
    MachOBuilder builder(true, false);
    // The number after the command type is the size it claims, here 0 although eight bytes follow.
    builder.addRawCommand(0x26, 0, {0, 0, 0, 0, 0, 0, 0, 0});
    builder.addSegment("__TEXT", 0, 0x1000);
    cases.push_back({"command of size 0", builder.build(), kInvalidArgument});
  }
  {
    MachOBuilder builder(true, false);
    // A load command starts with its type and size, 8 bytes together, so a claim of 4 cannot hold
    // even these.
    builder.addRawCommand(0x26, 4, {0, 0, 0, 0});
    builder.addSegment("__TEXT", 0, 0x1000);
    cases.push_back({"command smaller than its header", builder.build(), kInvalidArgument});
  }
  {
    MachOBuilder builder(false, true);
    builder.addSegment("__TEXT", 0, 0x1000);
    builder.setCommandsSize(40);  // ends inside the 56-byte segment command
    cases.push_back({"truncated segment command", builder.build(), kInvalidArgument});
  }
  {
    MachOBuilder builder(true, false);
    builder.addSegment("__DATA", 0, 0x1000);
    cases.push_back({"no __TEXT", builder.build(), kInvalidArgument});
  }
  {
    MachOBuilder builder(true, false);
    builder.addSegment("__TEXT", 0, 0x1000);
    // The answer differs from the cases above: here the bytes cannot be reached at all, while
    // there they can be read but contradict themselves.
    builder.setCommandsSize(0x100000);  // far past the end of the bytes
    cases.push_back({"commands past the readable end", builder.build(), kNoMemory});
  }
  // Eight bytes are fewer than the 28 of the smaller header, so reading the header fails before
  // there is a command to look at.
  cases.push_back({"header past the readable end", std::vector<uint8_t>(8, 0xCF), kInternal});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedImage loaded(c.bytes);
    EXPECT_EQ(loaded.result, c.result);
  }
}

TEST(RPCrashMachOImageTest, SectionHeadersMustLieInsideTheCommands) {
  MachOBuilder builder(true, true);
  const uint64_t data = builder.reserve(64);
  // __TEXT ends where the 64 data bytes begin. The section sits 8 bytes into __DATA and is 16
  // long, so neither value could be mistaken for the segment's own.
  builder.addSegment("__TEXT", 0, data);
  // Claims three sections but carries one, as the last command.
  builder.addSegment("__DATA", data, 64, {{"__first", data + 8, 16}}, 3);
  LoadedImage loaded(builder.build());
  ASSERT_EQ(loaded.result, kOK);
  MemoryObject section;
  ASSERT_EQ(machoMapSection(loaded.image, "__DATA", "__first", &section), kOK);
  EXPECT_EQ(section.taskAddress, loaded.memory.address() + data + 8);
  EXPECT_EQ(section.length, 16u);
  releaseMemory(&section);
  // The search has to go on past the one header that exists and would leave the commands. That is
  // an invalid image, not a missing section. "__first" is found before this matters.
  EXPECT_EQ(machoMapSection(loaded.image, "__DATA", "__third", &section), kInvalidArgument);
  EXPECT_EQ(machoMapSection(loaded.image, "__OBJC", "__first", &section), kNotFound);
}

TEST(RPCrashMachOImageTest, SymbolSearchKeepsTheFirstOfEqualValuesAndMarksThumbFunctions) {
  struct Case {
    const char* name;
    std::vector<MachOBuilder::Symbol> extra;
    bool dynamic;
    uint64_t offset;  // looked up, from the first function
    std::string expectedName;
    // For a Thumb function the low bit is set in the answer: the symbol lies at 0x80 + 0x20 =
    // 0xA0, the lookup asks for 0xA2, and 0xA1 is reported.
    uint64_t expectedOffset;
  };
  // Extra symbols follow _first, _second and _third; with a dynamic table
  // those three are the globals and the extras the locals.
  const Case cases[] = {
      {"equal values, first wins", {{"_alias", kCode}}, false, kCode + 1, "_second", kCode},
      {"equal values across tables", {{"_local", kCode}}, true, kCode + 1, "_second", kCode},
      {"a closer local symbol", {{"_local", kCode + 8}}, true, kCode + 9, "_local", kCode + 8},
      {"thumb function", {{"_thumb", 2 * kCode + 0x20, 0x0F, 0x8}}, false, 2 * kCode + 0x22, "_thumb",
       2 * kCode + 0x21},
      {"debugging entries are skipped", {{"_stab", kCode + 8, 0x2E}}, false, kCode + 9, "_second", kCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra symbols need offsets within the image before it is built. This builder repeats the
    // first reserve of sampleImage to learn where the code will lie, so both calls must stay the
    // same.
    MachOBuilder probe(true, false);
    const uint64_t code = probe.reserve(3 * kCode, 16);
    std::vector<MachOBuilder::Symbol> extra = c.extra;
    for (auto& symbol : extra) symbol.offset += code;
    LoadedImage loaded(sampleImage(true, false, extra, c.dynamic).bytes);
    ASSERT_EQ(loaded.result, kOK);
    Found found;
    const uint64_t base = loaded.memory.address() + code;
    // With equal values _second wins because it comes first, even when its rival is in the other
    // table. A local at 0x48 beats it for 0x49, being closer. A debugging entry at that same place
    // is passed over.
    ASSERT_EQ(machoFindSymbolForAddress(loaded.image, base + c.offset, recordSymbol, &found), kOK);
    EXPECT_EQ(found.name, c.expectedName);
    EXPECT_EQ(found.address, base + c.expectedOffset);
  }
}

TEST(RPCrashMachOImageTest, BrokenSymbolTablesAnswerCodes) {
  {
    // A dynamic table whose counts run past the symbols.
    MachOBuilder builder(true, false);
    const uint64_t code = builder.reserve(kCode);
    builder.addSegment("__TEXT", 0, builder.bodyEnd());
    // Claims five global symbols while the table holds one.
    builder.addSymbolTable({{"_only", code}}, true, 5);
    LoadedImage loaded(builder.build());
    // The image opens all the same; the wrong counts come to light only when a symbol is looked
    // up.
    ASSERT_EQ(loaded.result, kOK);
    Found found;
    EXPECT_EQ(machoFindSymbolForAddress(loaded.image, loaded.memory.address() + code, recordSymbol, &found),
              kInvalidArgument);
  }
  {
    // No symbol table at all.
    MachOBuilder builder(false, false);
    builder.addSegment("__TEXT", 0, 0x1000);
    LoadedImage loaded(builder.build());
    ASSERT_EQ(loaded.result, kOK);
    Found found;
    // Having no symbols is an ordinary state, told apart from a broken table by its code.
    EXPECT_EQ(machoFindSymbolForAddress(loaded.image, loaded.memory.address(), recordSymbol, &found), kNotFound);
    EXPECT_EQ(found.calls, 0);
  }
}
