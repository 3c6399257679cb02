#include "audio/CodecLibraries.h"

#include <dlfcn.h>

#include <array>
#include <type_traits>

namespace plat {

const CodecLibraries* codecLibraries() {
  static const CodecLibraries* const loaded = []() -> const CodecLibraries* {
    // Kept for the rest of the run, as linked libraries are.
    std::array<void*, 3> handles{};
    const std::array<const char*, 3> names{ZELVO_AVUTIL_LIBRARY, ZELVO_AVCODEC_LIBRARY, ZELVO_AVFORMAT_LIBRARY};
    for (size_t i = 0; i < names.size(); ++i) {
      handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
      if (handles[i] == nullptr) return nullptr;
    }
    const auto find = [&](auto& call, const char* name) {
      for (void* handle : handles) {
        if (void* found = dlsym(handle, name)) {
          call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(found);
          return true;
        }
      }
      return false;
    };
    static CodecLibraries calls;
    bool complete = true;
#define ZELVO_CODEC_FIND(name) complete = find(calls.name, #name) && complete;
    ZELVO_CODEC_CALLS(ZELVO_CODEC_FIND)
#undef ZELVO_CODEC_FIND
    return complete ? &calls : nullptr;
  }();
  return loaded;
}

}  // namespace plat
