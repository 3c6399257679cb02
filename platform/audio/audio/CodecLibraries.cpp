#include "audio/CodecLibraries.h"

#include "sys/LibraryCalls.h"

namespace plat {

const CodecLibraries* codecLibraries() {
  static const CodecLibraries* const loaded = []() -> const CodecLibraries* {
    LibraryCalls libraries{ZELVO_AVUTIL_LIBRARY, ZELVO_AVCODEC_LIBRARY, ZELVO_AVFORMAT_LIBRARY};
    static CodecLibraries calls;
#define ZELVO_CODEC_FIND(name) libraries.find(calls.name, #name);
    ZELVO_CODEC_CALLS(ZELVO_CODEC_FIND)
#undef ZELVO_CODEC_FIND
    return libraries.complete() ? &calls : nullptr;
  }();
  return loaded;
}

}  // namespace plat
