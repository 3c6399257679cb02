// The user's temperament table (Documents/TemperamentTable.plist) as the
// tables load it, then every record's cents read as the tuner reads them.
#include "FuzzSupport.h"
#include "app/PListUtils.h"
#include "foundation/Home.h"
#include "foundation/Value.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A damaged table is moved aside once and never overwritten; start each
  // input without one.
  fuzzsupport::removeAll(plat::documentsDirectory());
  const std::string path = PListUtils::temperamentTablePath();
  if (!fuzzsupport::writeFile(path, fuzzsupport::bytesOf(data, size))) return 0;
  PListUtils& tables = PListUtils::sharedUtils();
  tables.loadTemperament();
  const plat::Value groups = PListUtils::getTemperaments();
  for (size_t section = 0; section < groups.size(); ++section) {
    for (size_t row = 0; row < groups[section].size(); ++row) {
      const plat::Value record =
          PListUtils::getTemperamentAtIndex({static_cast<int64_t>(section), static_cast<int64_t>(row)});
      (void)PListUtils::getTemperamentCents(record);
    }
  }
  (void)PListUtils::getTemperamentsName();
  return 0;
}
