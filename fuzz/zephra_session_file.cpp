// The first analytics client's current-session file, as the next start reads
// it back: any bytes give a session (whose block is then written, as the
// restore does) or none.
#include "FuzzSupport.h"
#include "analytics/zephra/ZephraSession.h"
#include "analytics/zephra/ZephraUtil.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUpProcess();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ZephraSession::currentSessionFilePath();
  if (!fuzzsupport::writeFile(path, fuzzsupport::bytesOf(data, size))) return 0;
  if (auto archive = ZephraUtil::safeUnarchiveObjectWithFile(path)) {
    if (auto session = ZephraSession::fromArchive(*archive)) {
      (void)session->data();
      (void)ZephraSession::fromArchive(session->archive());
    }
  }
  fuzzsupport::removeAll(path);
  return 0;
}
