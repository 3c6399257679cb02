/*
 * Lays out a small class with its metaclass and category in three steps: reserve the structures to
 * learn their offsets, fill in fields and pointers, then describe the result with segments and
 * symbols and build it. Reserving first lets structures refer to each other in either direction.
 * The builder is returned along with the bytes because it holds the pointer places that rebase()
 * needs.
 */
#include "MetadataImage.h"

#include <cstring>
#include <string>

MetadataImage metadataImage(bool withCategoryList, bool taggedIsa, uint64_t linkBase) {
  MetadataImage image{{}, MachOBuilder(true, false, 0x100000c, linkBase)};
  MachOBuilder& b = image.builder;
  const size_t w = b.wordSize();
  image.code = b.reserve(0x100, 16);
  const uint64_t code = image.code;
  const uint64_t nameC = b.addString("C");
  const uint64_t nameM = b.addString("m");
  const uint64_t nameK = b.addString("k");
  const uint64_t nameCat = b.addString("cat");
  const uint64_t nameTie = b.addString("tie");
  const uint64_t nameLong = b.addString(std::string(300, 'x'));
  const uint64_t nameExtra = b.addString("Extra");

  // Reserving nothing only pads, so __DATA begins on a 4096-byte boundary, right where __TEXT
  // ends.
  const uint64_t dataStart = b.reserve(0, 4096);
  // __objc_const: read-only data, method lists, the category.
  const uint64_t roC = b.reserve(72);
  const uint64_t roMeta = b.reserve(72);
  const uint64_t listC = b.reserve(8 + 3 * 3 * w);
  const uint64_t listMeta = b.reserve(8 + 3 * w);
  const uint64_t listCat = b.reserve(8 + 3 * w);
  const uint64_t category = b.reserve(6 * w);
  const uint64_t constEnd = b.bodyEnd();
  // __objc_data: the class and its metaclass.
  const uint64_t classC = b.reserve(5 * w);
  const uint64_t meta = b.reserve(5 * w);
  const uint64_t dataEnd = b.bodyEnd();
  const uint64_t classList = b.reserve(w);
  const uint64_t categoryList = b.reserve(w);
  // The runtime's read-write data, outside the sections.
  const uint64_t rwC = b.reserve(16);
  const uint64_t rwMeta = b.reserve(16);
  const uint64_t end = b.bodyEnd();

  b.putPointer(roC + 24, nameC);
  b.putPointer(roC + 32, listC);
  b.putPointer(roMeta + 24, nameC);
  b.putPointer(roMeta + 32, listMeta);
  const auto methodList = [&](uint64_t list, std::vector<std::pair<uint64_t, uint64_t>> methods) {
    b.put32(list, static_cast<uint32_t>(3 * w) | 3);  // flag bits in the entry size are ignored
    b.put32(list + 4, static_cast<uint32_t>(methods.size()));
    for (size_t i = 0; i < methods.size(); ++i) {
      // A method takes three words: its name, a middle word left zero, and its code address. The 8
      // bytes before the first one hold the entry size and the count.
      b.putPointer(list + 8 + i * 3 * w, methods[i].first);
      b.putPointer(list + 8 + i * 3 * w + 2 * w, code + methods[i].second);
    }
  };
  methodList(listC, {{nameM, kMethodM}, {nameTie, kTie}, {nameLong, kLong}});
  methodList(listMeta, {{nameK, kClassMethodK}});
  methodList(listCat, {{nameCat, kCategoryMethod}});
  b.putPointer(category, nameExtra);
  b.putPointer(category + w, classC);
  b.putPointer(category + 2 * w, listCat);

  b.putPointer(classC, meta);
  b.putPointer(classC + 4 * w, rwC);
  b.putPointer(meta + 4 * w, rwMeta);
  b.put32(rwC, 0x80000000);
  b.putPointer(rwC + 8, roC);
  b.put32(rwMeta, 0x80000000);
  b.putPointer(rwMeta + 8, roMeta);
  b.putPointer(classList, classC);
  b.putPointer(categoryList, category);

  b.addSegment("__TEXT", 0, dataStart);
  std::vector<MachOBuilder::Section> sections = {{"__objc_const", roC, constEnd - roC},
                                                 {"__objc_data", classC, dataEnd - classC},
                                                 {"__objc_classlist", classList, w}};
  // The list's word is reserved and filled either way; only the section that leads to it is left
  // out, so the metadata offsets are the same in both variants.
  if (withCategoryList) sections.push_back({"__objc_catlist", categoryList, w});
  b.addSegment("__DATA", dataStart, end - dataStart, sections);
  b.addSymbolTable({{"_code", code}, {"_tie", code + kTie}});
  b.reserve(0, 16);
  image.bytes = b.build();
  if (taggedIsa) {
    // A tagged pointer to the metaclass, as 64-bit ARM keeps it; rebase()
    // then adds the slide to it like to any pointer.
    uint64_t isa = b.linkBase() + meta;
    // Sets bits 0, 40 and 42 over the address, which must have them clear: 0x100005000 would
    // become 0x50100005001.
    isa |= 1 | (uint64_t{0x5} << 40);
    // An image offset is also an index into the built bytes, and the plain copy fits because this
    // image is not swapped.
    std::memcpy(&image.bytes[classC], &isa, 8);
  }
  return image;
}

