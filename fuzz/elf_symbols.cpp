// ELF files' full symbol tables: each input is read as a file whose
// functions the crash reporter keeps, and every kept function is looked up
// again. The reader must answer a code, never read past the input or
// allocate more than its bounds, whatever the headers claim.
#include <cstring>

#include "FuzzSupport.h"
#include "crash_reporter/RPCrashAsyncResult.h"
#include "crash_reporter/RPCrashELFImage.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
};

bool readInput(void* source, uint64_t offset, void* destination, size_t length) {
  const auto* input = static_cast<const Input*>(source);
  if (offset > input->size || length > input->size - offset) return false;
  std::memcpy(destination, input->data + offset, length);
  return true;
}

void touchName(uint64_t, const char* name, void*) {
  volatile size_t length = std::strlen(name);
  (void)length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input{data, size};
  rpcrash::Image image;
  image.format = rpcrash::ImageFormat::ELF;
  if (rpcrash::elfReadFileSymbols(&image, readInput, &input, size, 0x1000) == rpcrash::kOK) {
    for (size_t i = 0; i < image.fileSymbolCount; ++i) {
      rpcrash::elfFindSymbolForAddress(image, image.fileSymbols[i].address, touchName, nullptr);
    }
  }
  rpcrash::imageRelease(&image);
  return 0;
}
