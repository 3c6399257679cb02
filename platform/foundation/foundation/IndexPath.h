#pragma once
// A position in a sectioned table: a section and a row within it.

#include <cstdint>

namespace plat {

struct IndexPath {
  int64_t section = 0;
  int64_t row = 0;

  friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

}  // namespace plat
