// A crash note of the second analytics client, as the next launch mark
// reads it: any bytes give a note (then its error record and terminate
// record in the job file) or none, and the note is gone afterwards.
#include <cstdlib>
#include <filesystem>

#include "FuzzSupport.h"
#include "analytics/orivo/ORANCrashCatcher.h"
#include "analytics/orivo/OrivoAgent.h"
#include "analytics/orivo/OrivoAgentInternal.h"
#include "foundation/PropertyList.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The client whose job file the note's records join.
  static OrivoAgentInternal& internal = OrivoAgent::sharedInternal();
  (void)internal;
  static const std::string path = ORANCrashCatcher::notePath();
  static const std::string job = OrivoAgentInternal::jobFilePath();
  const std::string_view bytes = fuzzsupport::bytesOf(data, size);
  if (std::optional<ORANCrashCatcher::Note> note = ORANCrashCatcher::parseNote(bytes)) {
    (void)ORANCrashCatcher::errorContext(*note);
    if (note->frames.size() > 64) std::abort();
  }
  if (!fuzzsupport::writeFile(path, bytes)) return 0;
  ORANCrashCatcher::recordCrashNote();
  if (std::filesystem::exists(path)) std::abort();
  if (std::filesystem::exists(job)) {
    const plat::Value written = plat::readPropertyList(job);
    if (written["body"]["error"].size() != 1 || !written["body"]["error"][0].isDictionary()) std::abort();
  }
  fuzzsupport::removeAll(job);
  return 0;
}
