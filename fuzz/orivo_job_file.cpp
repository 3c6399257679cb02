// The second analytics client's job file, as a launch mark reads it back:
// any bytes give records (dictionaries only) or none, and the file stays
// until an accepted upload carries its records.
#include <cstdlib>

#include "FuzzSupport.h"
#include "analytics/orivo/ORANUtil.h"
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
  // Stored errors are taken only for the same version: alternate so that
  // both roads run.
  plat::UserDefaults& defaults = plat::UserDefaults::standardUserDefaults();
  if (size % 2 == 0) defaults.setString(ORANUtil::appVersionString(), kOrivoAppVersionKey);
  // Each input is read as a new process reads the file it finds.
  internal.forgetJobFileForTesting();
  OrivoAgentInternal::loadJobFromFileAndInstance();
  const ORANJobData records = internal.instanceData();
  for (const ORANRecordList* list :
       {&records.launches, &records.terminates, &records.events, &records.errors, &records.ekv}) {
    if (list->size() > OrivoAgentInternal::kMaxRecordsPerList) std::abort();
    for (const ORANRecord& record : *list) {
      if (!record.attributes.isDictionary()) std::abort();
    }
  }
  // What was read goes out the same way: as a job file again.
  internal.jobToFile();
  internal.clearInstanceAndJobData();
  fuzzsupport::removeAll(path);
  internal.forgetJobFileForTesting();
  defaults.removeObjectForKey(kOrivoAppVersionKey);
  return 0;
}
