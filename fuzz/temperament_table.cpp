// The user's temperament table (Documents/TemperamentTable.plist) as the
// tables load it, then every record's cents read as the tuner reads them,
// the first own record opened as the editor opens it, and that record
// written back into the table the way Save writes it.
#include "FuzzSupport.h"
#include "app/PListUtils.h"
#include "app/settings/KOVAddTempViewController.h"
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
  // The editor reads the record's name and offsets whatever their types;
  // Save copies every other group through.
  const int64_t own = groups[0].size() > 0 ? 0 : -1;
  auto editor = std::make_shared<KOVAddTempViewController>(own);
  (void)editor->view();
  KOVTemperament copy;
  copy.setTitle(editor->temp().title());
  for (int n = 1; n <= 12; ++n) copy.setCent(n, editor->temp().cent(n));
  if (copy.save(own)) tables.loadTemperament();
  return 0;
}
