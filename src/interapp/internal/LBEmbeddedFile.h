#pragma once
// The library's pictures as compiled in (generated from src/interapp/images
// by cmake/EmbedFiles.cmake): file name, PNG bytes, size.

#include <cstddef>

struct LBEmbeddedFile {
  const char* name;
  const unsigned char* bytes;
  size_t size;
};

extern const LBEmbeddedFile kLBEmbeddedFiles[];
extern const size_t kLBEmbeddedFiles_count;
