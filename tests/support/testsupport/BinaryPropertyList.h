#pragma once
// Binary property lists spelled byte by byte, for the tests and the
// benchmarks that need lists the library's writer would not make (shared
// objects, damage, sizes it writes slowly). Header only: the benchmarks
// take it without the test support library.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// `value` in its last `bytes` bytes, most significant first.
inline void bigEndian(std::string* out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

// A four-byte reference to object `index`.
inline std::string binaryRef(uint64_t index) {
  std::string out;
  bigEndian(&out, index, 4);
  return out;
}

// A binary list of the given objects, the first the root, references and
// offsets four bytes wide.
inline std::string binaryList(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.reserve(objects.size());
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t tableOffset = out.size();
  for (uint64_t offset : offsets) bigEndian(&out, offset, 4);
  out.append(6, '\0');
  out.push_back(4);  // offset size
  out.push_back(4);  // reference size
  bigEndian(&out, objects.size(), 8);
  bigEndian(&out, 0, 8);  // the root
  bigEndian(&out, tableOffset, 8);
  return out;
}

}  // namespace testsupport
