#pragma once
// Binary property lists whose shared objects expand far past their size:
// a dictionary {"bomb": chain, "pad": data}, the chain `depth` arrays each
// holding two references to the next (2^(depth+1) - 1 nodes once every
// reference is copied), the data `padBytes` zero bytes.

#include <cstddef>
#include <string>

namespace testsupport {

std::string sharedArraysList(int depth, size_t padBytes);

}  // namespace testsupport
