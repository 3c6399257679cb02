// The second analytics client's job file, as every change of it reads it
// back under its lock: any bytes give records (dictionaries only) or none (a
// damaged file is deleted), and what was read is written back whole.
#include <cstdlib>

#include "FuzzSupport.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/UserDefaults.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  static const std::string path = OrivoAgentInternal::jobFilePath();
  if (!fuzzsupport::writeFile(path, fuzzsupport::bytesOf(data, size))) return 0;
  // Errors of another version leave the file at a launch mark: alternate so
  // that both roads run.
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  if (size % 2 == 0) defaults.setString("another version", kOrivoAppVersionKey);
  OrivoAgentInternal::loadJobFromFileAndInstance();
  bool wellFormed = true;
  internal.changeJobFile([&](ORANJobData& stored) {
    for (const ORANRecordList* list :
         {&stored.launches, &stored.terminates, &stored.events, &stored.errors, &stored.ekv}) {
      for (const ORANRecord& record : *list) wellFormed = wellFormed && record.attributes.isDictionary();
    }
    // What was read goes out the same way: as a job file again.
    return true;
  });
  if (!wellFormed) std::abort();
  fuzzsupport::removeAll(path);
  internal.forgetJobFileForTesting();
  defaults.removeObjectForKey(kOrivoAppVersionKey);
  return 0;
}
