#pragma once
// The executable images the dynamic loader has mapped into this process
// (the program, its libraries, the kernel's vDSO), read from the loader's
// program-header walk and the images' own ELF headers and notes.
//
// The loader holds its lock while it walks, so none of this may run while
// the process is crashing: callers take a copy beforehand.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct LoadedImage {
  // The file's path; the program's own path for the main executable.
  std::string path;
  // Load address minus link address.
  uintptr_t loadBias = 0;
  // Where the ELF header lies (the segment that maps file offset 0).
  uintptr_t headerAddress = 0;
  // The first executable segment, loaded.
  uintptr_t textStart = 0;
  uintptr_t textSize = 0;
  // The loaded dynamic section; 0 for a static image.
  uintptr_t dynamicAddress = 0;
  // The GNU build-id note's bytes; empty when the image has none.
  std::vector<uint8_t> buildID;
  // The ELF machine (EM_X86_64, EM_AARCH64, ...).
  uint16_t machine = 0;
  bool is64 = true;
};

// How many images the loader has added and removed so far: a walk is needed
// only when either moved.
struct LoaderCounters {
  uint64_t adds = 0;
  uint64_t removes = 0;
  friend bool operator==(const LoaderCounters&, const LoaderCounters&) = default;
};

LoaderCounters loaderCounters();
std::vector<LoadedImage> loadedImages();

}  // namespace plat
