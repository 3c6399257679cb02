#pragma once
// A 64-bit Mach-O image with runtime metadata, for the symbol lookup's tests
// and the fuzz seeds: a class C (methods m, tie and one with a 300-character
// name), its metaclass (class method k), a category on C (method cat), and
// symbols "_code" at the start of the code and "_tie" at tie.

#include <cstdint>
#include <vector>

#include "MachOBuilder.h"

// Offsets of the functions in the sample image's code.
inline constexpr uint64_t kMethodM = 0x00;
inline constexpr uint64_t kClassMethodK = 0x40;
inline constexpr uint64_t kCategoryMethod = 0x80;
inline constexpr uint64_t kTie = 0xC0;
inline constexpr uint64_t kLong = 0xE0;

struct MetadataImage {
  std::vector<uint8_t> bytes;
  MachOBuilder builder;
  uint64_t code = 0;
};

// Without `withCategoryList` the image has no category list; with
// `taggedIsa` the class's metaclass pointer carries tag bits as 64-bit ARM
// keeps them. Pointers are link addresses until rebase().
MetadataImage metadataImage(bool withCategoryList, bool taggedIsa, uint64_t linkBase = 0);
