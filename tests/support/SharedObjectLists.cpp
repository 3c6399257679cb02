#include "testsupport/SharedObjectLists.h"

#include <cstdint>
#include <vector>

namespace testsupport {

namespace {

void bigEndian(std::string* out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

std::string ref(uint64_t index) {
  std::string out;
  bigEndian(&out, index, 4);
  return out;
}

}  // namespace

std::string sharedArraysList(int depth, size_t padBytes) {
  std::vector<std::string> objects = {"\xD2" + ref(1) + ref(2) + ref(5) + ref(4), "\x54" "bomb", "\x53" "pad",
                                      "\x51" "x"};
  std::string pad = "\x4F\x13";
  bigEndian(&pad, padBytes, 8);
  pad.append(padBytes, '\0');
  objects.push_back(std::move(pad));
  for (int i = 0; i < depth; ++i) objects.push_back("\xA2" + ref(6 + i) + ref(6 + i));
  objects.push_back("\x10\x07");
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const std::string& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) bigEndian(&out, offset, 4);
  out.append(6, '\0');
  out += "\x04\x04";
  bigEndian(&out, objects.size(), 8);
  bigEndian(&out, 0, 8);
  bigEndian(&out, table, 8);
  return out;
}

}  // namespace testsupport
