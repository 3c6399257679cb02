/*
 * Looks up a machine identifier in one constant table and turns it into a model number, then turns
 * that number into a display name by a second scan of the same table. Only the number is cached,
 * in an atomic shared by all threads, so a name request repeats the second scan each time.
 */
#include <atomic>
#include <string>

#include "audio_engine/UIDeviceHardwareModel.h"
#include "sys/Device.h"

namespace {

struct Row {
  const char* identifier;
  uint32_t model;
  const char* name;
};

// Identifiers must be unique, since the first match wins. Rows may share a number if their names
// agree: "iPad2,1" and "iPad2,4" both give 12. No row may use 0, which marks an unknown model and
// an empty cache.
constexpr Row kModels[] = {
    {"i386", 1, "Simulator"},
    {"x86_64", 1, "Simulator"},
    {"iPhone1,1", 2, "iPhone 1G"},
    {"iPhone1,2", 3, "iPhone 3G"},
    {"iPhone2,1", 4, "iPhone 3Gs"},
    {"iPhone3,1", 5, "iPhone 4"},
    {"iPhone3,2", 6, "iPhone 4 Verizon"},
    {"iPod1,1", 7, "iPod 1G"},
    {"iPod2,1", 8, "iPod 2G"},
    {"iPod3,1", 9, "iPod 3G"},
    {"iPod4,1", 10, "iPod 4G"},
    {"iPad1,1", 11, "iPad 1G"},
    {"iPad2,1", 12, "iPad 2 Wifi"},
    {"iPad2,4", 12, "iPad 2 Wifi"},
    {"iPad2,2", 13, "iPad 2 GSM"},
    {"iPad2,3", 14, "iPad 2 CDMA"},
    {"iPhone4,1", 15, "iPhone 4s"},
    {"iPad3,1", 16, "iPad 3 Wifi"},
    {"iPad3,2", 17, "iPad 3 GSM"},
    {"iPad3,3", 18, "iPad 3 CDMA"},
    {"iPhone5,1", 19, "iPhone 5"},
    {"iPhone5,2", 20, "iPhone 5 Global"},
    {"iPod5,1", 21, "iPod 5G"},
    {"iPad2,5", 22, "iPad mini Wifi"},
    {"iPad2,6", 23, "iPad mini GSM"},
    {"iPad2,7", 24, "iPad mini CDMA"},
    {"iPad3,4", 25, "iPad 4 Wifi"},
    {"iPad3,5", 26, "iPad 4 GSM"},
    {"iPad3,6", 27, "iPad 4 CDMA"},
    {"iPhone5,3", 28, "iPhone 5c"},
    {"iPhone5,4", 29, "iPhone 5c Global"},
    {"iPhone6,1", 30, "iPhone 5s"},
    {"iPhone6,2", 31, "iPhone 5s Global"},
};

// Only ever goes from 0 to one known number, the same in every thread that
// computes it, so relaxed ordering suffices.
std::atomic<uint32_t> gCachedModel{0};

}  // namespace

uint32_t UIDeviceHardwareModel::hardwareModelForIdentifier(std::string_view identifier) {
  for (const Row& row : kModels) {
    // Compares whole strings by content, so a prefix such as "iPad2" matches nothing.
    if (identifier == row.identifier) return row.model;
  }
  return 0;
}

const char* UIDeviceHardwareModel::hardwareNameForModel(uint32_t model) {
  for (const Row& row : kModels) {
    if (row.model == model) return row.name;
  }
  return "Unknown";
}

uint32_t UIDeviceHardwareModel::hardwareModel() {
  // Threads racing here on an empty cache each do the lookup and store the same number, so no lock
  // is needed.
  if (const uint32_t cached = gCachedModel.load(std::memory_order_relaxed); cached != 0) return cached;
  const uint32_t model = hardwareModelForIdentifier(plat::machineIdentifier());
  if (model != 0) gCachedModel.store(model, std::memory_order_relaxed);
  return model;
}

const char* UIDeviceHardwareModel::hardwareName() { return hardwareNameForModel(hardwareModel()); }
