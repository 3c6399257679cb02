#pragma once
// Random bytes from the kernel's generator.

#include <cstddef>

namespace plat {

// Fills `buffer` with `count` random bytes (getrandom); false when the
// kernel could not give them, in which case the buffer's contents are
// unspecified.
bool randomBytes(void* buffer, size_t count);

}  // namespace plat
