#include "crash_reporter/RPCrashELFImage.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>

#include "crash_reporter/RPCrashAsyncResult.h"
#include "sys/DarwinNumbers.h"

namespace rpcrash {

namespace {

struct CPU {
  uint64_t type;
  uint64_t subtype;
};

CPU cpuForMachine(uint16_t machine) {
  using namespace plat::darwin;
  switch (machine) {
    case EM_X86_64: return {kCpuTypeX86_64, kCpuSubtypeX86_64All};
    case EM_386: return {kCpuTypeX86, kCpuSubtypeX86_64All};
    case EM_AARCH64: return {kCpuTypeARM64, kCpuSubtypeARM64All};
    case EM_ARM: return {kCpuTypeARM, kCpuSubtypeARMV7};
    default: return {0, 0};
  }
}

}  // namespace

int elfImageInit(Image* image, const plat::LoadedImage& loaded) {
  image->format = ImageFormat::ELF;
  image->name = strdup(loaded.path.c_str());
  if (image->name == nullptr) return kNoMemory;
  image->headerAddress = loaded.headerAddress;
  image->slide = loaded.loadBias;
  image->textAddress = loaded.textStart;
  image->textSize = loaded.textSize;
  image->is64 = loaded.is64;
  const CPU cpu = cpuForMachine(loaded.machine);
  image->cpuType = cpu.type;
  image->cpuSubtype = cpu.subtype;
  image->hasUUID = !loaded.buildID.empty();
  std::memcpy(image->uuid, loaded.buildID.data(), std::min<size_t>(loaded.buildID.size(), sizeof image->uuid));
  image->dynamicAddress = loaded.dynamicAddress;
  return kOK;
}

}  // namespace rpcrash
