/*
 * Loads the three codec libraries on first use and looks up each listed function by name into one
 * shared table.
 */
#include "audio/CodecLibraries.h"

#include "sys/LibraryCalls.h"

namespace plat {

const CodecLibraries* codecLibraries() {
  // A null result is kept too, so a failed load is not retried.
  static const CodecLibraries* const loaded = LibraryCalls::load<CodecLibraries>(
      {ZELVO_AVUTIL_LIBRARY, ZELVO_AVCODEC_LIBRARY, ZELVO_AVFORMAT_LIBRARY},
      [](LibraryCalls& libraries, CodecLibraries& calls) {
#define ZELVO_CODEC_FIND(name) libraries.find(calls.name, #name);
        ZELVO_CODEC_CALLS(ZELVO_CODEC_FIND)
#undef ZELVO_CODEC_FIND
      });
  return loaded;
}

}  // namespace plat
