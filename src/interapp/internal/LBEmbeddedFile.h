#pragma once
// Files compiled in by cmake/EmbedFiles.cmake: file name, bytes, size. The
// library's pictures (from src/interapp/images) and the hub's public key
// (one file, PKCS #1 RSAPublicKey DER).

#include <cstddef>

struct LBEmbeddedFile {
  const char* name;
  const unsigned char* bytes;
  size_t size;
};

extern const LBEmbeddedFile kLBEmbeddedFiles[];
extern const size_t kLBEmbeddedFiles_count;

extern const LBEmbeddedFile kLBHubPublicKey[];
extern const size_t kLBHubPublicKey_count;
