#pragma once
// Points the home or the main bundle at a directory until the end of the
// scope, then back at none, so a test that stops early leaves no path to a
// removed directory behind.

#include <string>

#include "foundation/Bundle.h"
#include "foundation/Home.h"

namespace testsupport {

class ScopedHome {
 public:
  explicit ScopedHome(const std::string& path) { plat::setHomeDirectory(path); }
  ~ScopedHome() { plat::setHomeDirectory(""); }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
};

class ScopedMainBundle {
 public:
  explicit ScopedMainBundle(const std::string& path) { plat::Bundle::setMainBundlePath(path); }
  ~ScopedMainBundle() { plat::Bundle::setMainBundlePath(""); }
  ScopedMainBundle(const ScopedMainBundle&) = delete;
  ScopedMainBundle& operator=(const ScopedMainBundle&) = delete;
};

}  // namespace testsupport
