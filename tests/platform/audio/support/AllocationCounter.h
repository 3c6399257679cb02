#pragma once
// Counts operator new calls made by the current thread while a counter is
// alive, to show that real-time paths do not allocate.

#include <cstddef>

namespace plat::test {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  std::size_t count() const;
};

}  // namespace plat::test
