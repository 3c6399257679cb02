// Writes the seed images of the Mach-O fuzz target: both widths and byte
// orders, plain and dynamic symbol tables, sections, runtime metadata. Run through
// scripts/make-macho-seeds, never by a test.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "MachOBuilder.h"
#include "MetadataImage.h"

namespace {

std::vector<uint8_t> withSymbols(bool is64, bool swapped, bool dynamic) {
  MachOBuilder builder(is64, swapped);
  const uint64_t code = builder.reserve(0xC0, 16);
  const uint64_t data = builder.reserve(0x40, 8);
  builder.addSegment("__TEXT", 0, data);
  builder.addSegment("__DATA", data, 0x40, {{"__objc_classlist", data, 0x10}, {"__objc_const", data + 0x10, 0x30}});
  builder.addSymbolTable({{"_first", code}, {"_second", code + 0x40}, {"_third", code + 0x80, 0x0F, 0x8},
                          {"_local", code + 0x48}},
                         dynamic, 3);
  return builder.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  int written = 0;
  for (const bool is64 : {true, false}) {
    for (const bool swapped : {false, true}) {
      for (const bool dynamic : {false, true}) {
        const std::string name = std::string(is64 ? "64" : "32") + (swapped ? "-swapped" : "-direct") +
                                 (dynamic ? "-dynamic" : "") + ".macho";
        const std::vector<uint8_t> bytes = withSymbols(is64, swapped, dynamic);
        std::ofstream(out + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ++written;
      }
    }
  }
  // Images with runtime metadata, linked where the fuzz target places its
  // input (0x70000000 plus one page).
  for (const bool categories : {true, false}) {
    const MetadataImage image = metadataImage(categories, false, 0x70000000 + 4096);
    const std::string name = categories ? "metadata.macho" : "metadata-no-categories.macho";
    std::ofstream(out + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
