/*
 * Builds a binary property list of nested arrays that each refer twice to the next object, so that
 * a few objects stand for 2^depth values once expanded.
 */
#include "testsupport/SharedObjectLists.h"

#include <vector>

#include "testsupport/BinaryPropertyList.h"

namespace testsupport {

std::string sharedArraysList(int depth, size_t padBytes) {
  std::vector<std::string> objects = {"\xD2" + binaryRef(1) + binaryRef(2) + binaryRef(5) + binaryRef(4),
                                      "\x54" "bomb", "\x53" "pad", "\x51" "x"};
  std::string pad = "\x4F\x13";
  bigEndian(&pad, padBytes, 8);
  pad.append(padBytes, '\0');
  objects.push_back(std::move(pad));
  // References are positions in objects: array 5 + i points to 6 + i, the last one to the object
  // pushed after the loop. Depth 3 gives arrays 5 to 7 and 8 paths to object 8.
  for (int i = 0; i < depth; ++i) objects.push_back("\xA2" + binaryRef(6 + i) + binaryRef(6 + i));
  objects.push_back("\x10\x07");
  return binaryList(objects);
}

}  // namespace testsupport
