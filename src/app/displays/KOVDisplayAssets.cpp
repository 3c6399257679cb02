#include "app/displays/KOVDisplayAssets.h"

#include <cstdio>

#include "foundation/Bundle.h"

plat::Image KOVBundleImage(const char* name) {
  const std::string path = plat::Bundle::mainBundle().pathForResource(name, "png");
  return path.empty() ? plat::Image{} : plat::Image::fromFile(path, 1.0);
}

std::string KOVFormatNumber(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}
